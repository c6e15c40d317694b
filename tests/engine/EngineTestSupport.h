/*
 * Records what a backup session reports, so that a test can compare it afterwards. State changes
 * go into one ordered list of texts, while progress, file errors, notices and script calls are
 * kept apart and do not disturb that order.
 */
#pragma once

#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"

#include <QStringList>
#include <QVariantMap>
#include <ostream>

// GoogleTest finds this by argument lookup, so it has to stay in QString's own namespace, the
// global one.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// Records every callback of a session, in order.
class RecordingDelegate : public ODXBackupRestoreHandlerProtocol
{
public:
    void operationDidStart(ODXBackupManager *) override { events << "start"; }
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *) override { progressList << progress; }
    void operationStartedRetrying(ODXBackupManager *) override { events << "retry"; }
    void operationDidReceiveErrors(const QString &message, const QString &file, ODXBackupManager *) override
    {
        // Both lists grow together: entry i of errorFiles belongs to entry i of fileErrors.
        fileErrors << message;
        errorFiles << file;
    }
    void operationDidFailWithOverQuota(const QString &message) override { events << "quota:" + message; }
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override { events << "fail:" + message; }
    void operationDidCancel(ODXBackupManager *) override { events << "cancel"; }
    void operationDidFinishSuccessfully(ODXBackupManager *) override { events << "success"; }
    void makeScriptCallForObject(ODXBackupManager *) override { ++scriptCalls; }
    void showDesktopPushNotification(const QString &notice) override { notices << notice; }

    // The completion callbacks seen so far.
    QStringList completions() const
    {
        // Start and retry are left out, so "start", "retry", "success" gives just "success". A
        // second completion would show as an extra entry.
        QStringList c;
        for (const QString &e : events)
            if (e != "start" && e != "retry")
                c << e;
        return c;
    }

    QStringList events;
    QList<QVariantMap> progressList;
    QStringList fileErrors, errorFiles, notices;
    int scriptCalls = 0;
};
