#pragma once

#include "catalogue/ODXDeleteControllerDelegateProtocol.h"
#include "rsync/RSyncDeleteControllerDelegateProtocol.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

class BackupViewController;
class QCheckBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The archive cleanup of the backup tab: the backed-up files that are gone
// from this computer are listed from the catalogue on a thread of their own,
// shown to the user and, when confirmed, deleted from the backup through the
// account's delete controller. It refuses when more than a quarter of the
// backup set's entries would go. Its first window also holds the account's
// automatic-sync settings.
class ArchiveCleanupController : public QObject,
                                 public ODXDeleteControllerDelegateProtocol,
                                 public RSyncDeleteControllerDelegateProtocol
{
    Q_OBJECT

public:
    // Above this share of the entries, nothing is deleted.
    static constexpr int kLargestShare = 25;

    explicit ArchiveCleanupController(BackupViewController *tab);
    ~ArchiveCleanupController() override;

    // The cleanup button.
    void onSync();
    // The continue button of the first window: the list is prepared.
    void continueSync();
    // The delete button of the list window: the listed items that were
    // computed go (lines the user removed stay; others are never added).
    void sync();
    void performArchiveCleanup(const QStringList &list);

    // Catalogue entries ("/<computer folder>/path") whose local item is gone;
    // the computer-folder name is taken only off the front.
    static QStringList getFilesToDeleteForSync(const QStringList &entries, const QString &mpcName,
                                               const std::atomic<bool> *cancelled = nullptr);

    // Automatic-sync settings, per account, in the monitor's preferences.
    void loadPrefrences();
    void savePreferences();
    void automaticSync();

    // The "[Know more]" link of the first window opens a panel that says
    // what the cleanup does and when it refuses.
    void knowMore();
    void setKnowMoreButton();

    bool isPreparing() const { return mThread.joinable() && !mThreadDone; }
    QStringList computedList() const { return mComputed; }

    // The windows and their parts.
    QDialog *otlSyncMsgWindow = nullptr;
    QLabel *otlPrepareSyncList = nullptr;
    QPushButton *mContinueButton = nullptr;
    QCheckBox *automaticSyncButtonForDOZ = nullptr;
    QSpinBox *numberOfDayStepper = nullptr;
    QSpinBox *percentageOfFilesStepper = nullptr;
    QDialog *otlSyncDeleteListWindow = nullptr;
    QPlainTextEdit *otlSyncListforDelete = nullptr;
    QLabel *otlSyncDeleting = nullptr;
    QPushButton *mDeleteButton = nullptr;
    QPushButton *mKnowMoreButton = nullptr;
    QDialog *mKnowMorePanel = nullptr;

    // ODX delete controller
    void deleteDidStart(ODXDeleteController *controller) override;
    void deleteDidReceiveData(const QString &path) override;
    void deleteDidReceiveErrors(const QString &error) override;
    void deleteDidReceiveErrors(const QString &error, const QString &file) override;
    void deleteDidFinishSuccessfully(ODXDeleteController *controller) override;
    void deleteDidFailWithError(const QString &message, ODXDeleteController *controller) override;
    // rsync delete controller
    void deleteDidStart(RSyncDeleteController *controller) override;
    void deleteDidReceiveData(const QVariantList &items) override;
    void deleteDidFinishSuccessfully(RSyncDeleteController *controller) override;
    void deleteDidFailWithError(const QString &error, RSyncDeleteController *controller) override;

signals:
    // The delete ended: "success" or the failure text.
    void cleanupEnded(const QString &outcome);

private:
    void buildWindows();
    void buildKnowMorePanel();
    void checkForFilesToDelete(QStringList backupSet, QString mpcName);
    void listReady(int total, const QStringList &missing);
    void stopThread();
    void startOperationLog();
    void deleted(const QString &path);
    void deleteEnded(const QString &failure);
    void alert(const QString &text, bool modal);
    QString userName() const;

    QPointer<BackupViewController> mTab;
    std::thread mThread;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mThreadDone{true};
    QStringList mComputed;
    bool mDeleting = false;
};
