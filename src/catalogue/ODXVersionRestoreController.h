#pragma once

#include "catalogue/KVVersion.h"
#include "catalogue/ODXOperationController.h"
#include "engine/KavrinProcessLibController.h"
#include "foundation/SVBackupProgressLogger.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <memory>

class KavrinProcessLib;
class VersionRestoreProtocol;

// Restores one chosen version of one backed-up file of an ODX account into a
// local folder, through the output-file runner, with progress, cancel and
// completion told to the delegate on the main thread.
//
// A run ends with didFinishVersionRestoreforPath() when the version came
// back, with operationDidFailWithError() when the storage utility reported
// an error or could not be started (the file did not come back), and after
// a cancel with versionRestoreDidCancel() at once and the finished call
// when the child has ended.
class ODXVersionRestoreController : public ODXOperationController, public KavrinProcessLibController
{
    Q_OBJECT
public:
    explicit ODXVersionRestoreController(QObject *parent = nullptr);
    ~ODXVersionRestoreController() override;

    // Ignored while a restore runs.
    void versionRestore();
    bool isRestoring() const { return mIsRestoring; }
    void cancelRestore();

    void setVersionFilepath(const QString &path) { versionFilepath = path; }
    QString VersionFilepath() const { return versionFilepath; }
    void setVersionFileSize(const QString &size) { versionFileSize = size; }
    QString VersionFileSize() const { return versionFileSize; }
    void setVersionFileVersion(const QString &version) { versionFileVersion = version; }
    QString VersionFileVersion() const { return versionFileVersion; }
    void setSelectedVersionObj(const KVVersion &version) { mSelectedVersionObj = version; }
    void setRestoreDestination(const QString &folder) { mRestoreFilePath = folder; }
    void setPathForRestore(const QString &path) { _pathForRestore = path.isNull() ? QStringLiteral("") : path; }
    QString pathForRestore() const { return _pathForRestore; }
    void setUserInfo(std::shared_ptr<User> user) { setUser(std::move(user)); }
    void setDelegate(VersionRestoreProtocol *delegate) { mDelegate = delegate; }
    // The session text that receives the restore's lines; none by default.
    void setSessionFilePath(const QString &path) { mSessionFilePath = path; }

    void removeTempFilePaths();
    void createTempFilePaths();
    void setSourceFileContents(const QString &listFile, int engine);
    // The text of the list file, written into the registry's SourceA file;
    // answers the listed path's folder.
    QString setRestoreSourceFileContents(const QString &listFile, int engine);
    void ODXfireBackupProcessForEngine(int engine, const QString &listFile);
    void parseOutput(const QString &text, KavrinProcessLib *engine);
    static void writeToFile(const QString &path, const QString &message);

    // KavrinProcessLibController
    void processFinishedOfEngine(KavrinProcessLib *engine) override;
    void getError(const QString &text, KavrinProcessLib *engine) override;
    void updateProgress(const QString &text, KavrinProcessLib *engine) override;

    // "<path>_SVVER007" for version 7.
    static QString storedVersionName(const QString &path, int version);
    // The remaining-time text of the progress rule; estimate receives the
    // figure kept as the last estimate, when the rule sets one.
    static QString estimatedTimeText(double elapsedSeconds, double done, double total, int *estimate);
    // Bytes per second of a rate text such as "512.00 kB/s".
    static double bytesPerSecond(const QString &rate);

    KavrinProcessLib *runner() const { return mEngineOne; }
    QString temporaryFolder() const { return mBackupODXTempPath; }

signals:
    // A version restore is about to run the storage utility: the window
    // that shows its progress comes to the front.
    void bringApplicationToFront();

private:
    void sessionLine(const QString &line);
    QString cancelCheckFile() const;

    KavrinProcessLib *mEngineOne = nullptr;
    QString _pathForRestore;
    QString mSessionFilePath;
    QString mBackupODXTempPath;
    SVBackupProgressLogger mSessionLogger;
    bool mIsRestoring = false;
    bool isCancelled = false;
    bool isChangingVersion = false;
    bool mVersionRestoreDidFail = false;
    QString mFailureText;
    VersionRestoreProtocol *mDelegate = nullptr;
    QString mRestoreFilePath;
    QString mBackupTempSourceFilePath;
    QString mSourceA;
    QString mSourceB;
    QString mErrorA;
    QString mErrorB;
    QString mListFile;
    QString mApplicationSupportFolderPath;
    double mTotalRestoreFileSize = 0;
    KVVersion mSelectedVersionObj;
    QString versionFileSize;
    QString versionFilepath;
    QString versionFileVersion;
    int mEstimatedTimeRequired = 0;
    QDateTime mStartTime;
};
