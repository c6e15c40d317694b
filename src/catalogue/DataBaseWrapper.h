#pragma once

#include <QSet>
#include <QString>
#include <mutex>

// The merge of finished journals into the master catalogue.
class DataBaseWrapper
{
public:
    DataBaseWrapper() = default;
    DataBaseWrapper(const DataBaseWrapper &) = delete;
    DataBaseWrapper &operator=(const DataBaseWrapper &) = delete;

    // What one merge cycle did.
    struct Report
    {
        bool found = false;       // at least one finished journal was there
        QString error;            // why journals stayed, or the catalogue could not be used
        qsizetype rowsLeft = 0;   // backed-up files in the journals that stayed
        QString damagedAside;     // a damaged master set aside to this path, then rebuilt
        QString rebuildError;     // why the rebuild from the drive's files did not finish
    };

    // Merges every finished journal (".svt") of the catalogue folder into the
    // master "<user>.svds", oldest first, and deletes each one once its rows
    // are committed. A journal that could not be merged because the master
    // could not be opened or written stays for the next cycle; one that is
    // not a readable journal is set aside as "<name>.damaged". Journals still
    // being written (".svt.progress") are left alone.
    //
    // A master that is damaged (found so before a merge, thoroughly at the
    // first merge of this wrapper that has journals to merge, or by a merge
    // that fails on it) is
    // renamed aside, never overwritten,
    // and a new one is filled from the account's own files on the drive
    // before the journals merge into it.
    //
    // One merge runs at a time for a catalogue folder, across the threads of
    // this process (every wrapper shares the lock) and across processes (an
    // advisory lock on a file in the folder).
    Report merge(const QString &folder, const QString &user);
    // The same; returns true when at least one journal was found; error
    // receives why a journal stayed.
    bool updateMasterDataBase(const QString &folder, const QString &user, QString *error = nullptr);

    // Fills a new master for user from the files below the account folder
    // (the catalogue folder's parent): every file and link of every
    // computer folder, without the drive's own files, with its size and
    // modification time as the drive holds them. Links are not followed.
    // Returns the number of files entered, or -1 with the reason.
    static qsizetype rebuildFromDrive(const QString &folder, const QString &user, QString *error);

private:
    static std::mutex &mergeLock();
    QSet<QString> mChecked; // masters this wrapper has checked page by page
};
