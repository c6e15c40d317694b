#pragma once

#include "uninstaller/KVPrivilegeBackend.h"

#include "KWTestSupport.h"

#include <QStringList>

// Stands in for the system's password dialog and pkexec: grants or refuses
// as told, records what was asked, and runs the real helper without raised
// rights against a stand-in installation (or not at all, without one).
class FakePrivilegeBackend : public KVPrivilegeBackend
{
public:
    struct Record
    {
        bool silentlyGranted = false;
        bool grantedWithPassword = true;
        int silentChecks = 0;
        int passwordDialogs = 0;
        int revokes = 0;
        QStringList actions;
        QString installRoot; // empty: the helper is not run
        QString unavailable; // why rights cannot be asked for; empty: they can
        // Another helper (an installed one) and its environment, in place of
        // the build tree's with KW_UNINSTALL_TEST_ROOT.
        QString helper;
        QStringList helperEnvironment;
        QStringList outputs; // what the helper wrote, one entry per run
    };

    explicit FakePrivilegeBackend(Record *record) : mRecord(record) {}

    bool isAuthorized(bool allowInteraction) override
    {
        if (!allowInteraction) {
            ++mRecord->silentChecks;
            return mRecord->silentlyGranted;
        }
        ++mRecord->passwordDialogs;
        if (mRecord->grantedWithPassword)
            mRecord->silentlyGranted = true; // the right is kept
        return mRecord->grantedWithPassword;
    }

    void revoke() override
    {
        ++mRecord->revokes;
        mRecord->silentlyGranted = false;
    }

    QString unavailableReason() override { return mRecord->unavailable; }

    Result runHelper(const QString &action) override
    {
        mRecord->actions.append(action);
        Result result;
        kwtest::ProgramRun run;
        if (!mRecord->helper.isEmpty())
            run = kwtest::runProgram(mRecord->helper, {action}, mRecord->helperEnvironment);
        else if (!mRecord->installRoot.isEmpty())
            run = kwtest::runProgram(kwtest::binDir() + QStringLiteral("/kavrin-wanderly-uninstall-helper"), {action},
                                     {QStringLiteral("KW_UNINSTALL_TEST_ROOT=") + mRecord->installRoot});
        else
            return result;
        result.started = run.status >= 0;
        result.exitCode = run.status;
        result.output = QString::fromUtf8(run.out);
        mRecord->outputs.append(result.output);
        return result;
    }

private:
    Record *mRecord;
};
