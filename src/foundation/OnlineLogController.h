#pragma once

#include <QString>
#include <mutex>

// The shared writer of per-operation session text. At the start of a backup,
// restore, delete or rename the views hand it the session folder, the start
// time and the status, and clear the current file; every line of the
// operation's summary then goes to that operation's own text file,
// "<folder>/<MM-dd-yyyy>_<MMddyyyyHHmmss>.txt", made at its first line. A
// second operation that starts within the same second gets a file of its
// own ("..._2.txt", "..._3.txt" and so on); a file is never written twice.
//
// One instance for the process; callable from any thread.
class OnlineLogController
{
public:
    static OnlineLogController &SharedOnlineLogController();

    OnlineLogController(const OnlineLogController &) = delete;
    OnlineLogController &operator=(const OnlineLogController &) = delete;

    // The current operation's file; a null string makes the next line start
    // a new file.
    void SetOperationSessionFile(const QString &path);
    QString OperationSessionFile() const;

    // Folder of new operation files.
    void SetSessionPath(const QString &path);
    QString SessionPath() const;

    // The start time as the caller formatted it, and the status text
    // ("Success" or "Failure"), kept for the coming operation.
    void setOperationStartTime(const QString &text);
    QString operationStartTime() const;
    void setOperationStatus(const QString &text);
    QString operationStatus() const;

    // Writes the message and a carriage return and line feed to the current
    // file, or to a new file in the session folder when there is none. The
    // session folder's missing folders are made owner-only. Nothing is written
    // without a session folder or a current file; a line that cannot be
    // written is lost. Always 0.
    int AppendOperationMessage(const QString &message);

private:
    OnlineLogController() = default;

    QString newOperationFileLocked(const QByteArray &firstLine);

    mutable std::mutex mLock;
    QString mSessionPath;
    QString mOperationSessionFile;
    QString mOperationStartTime;
    QString mOperationStatus;
};
