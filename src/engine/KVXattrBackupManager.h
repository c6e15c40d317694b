#pragma once

#include "engine/KVUploadAccount.h"

#include <QString>
#include <QStringList>
#include <memory>

class KavrinDBManagerProtocol;
class KVMainControllerProtocol;

// Keeps the extended attributes of Time Machine folders across a backup and
// a restore. The storage utility does not carry attributes, so before the
// backup the attributes of each entry of the folder and of the entry's direct
// children are saved into a list file ".__<entry>.idxlist" (an XML property
// list: bare name -> attribute name -> raw value) in a working folder, and the
// folder of lists is uploaded beside the backup. After a restore the lists
// found in the restored folder are applied again and removed.
//
// Only "user." attributes are applied from a list, and nothing is applied to
// or through a symbolic link: a list comes back from the drive and is
// outside input.
//
// One process-wide instance. The account fields are set by the backup view
// before each use; an upload takes a copy of them when it is prepared, so
// later changes do not reach an upload already under way.
class KVXattrBackupManager : public KVUploadAccount
{
public:
    // The account and destination of one upload of a folder of lists.
    struct UploadRequest
    {
        QString sourceFile;      // "BACKUP_SOURCE_FILE": the names of the list files
        QString destinationPath; // "DESTINATION_PATH": where the lists go on the server
        QString relativePath;    // "RELATIVE_PATH": the folder of the list files
        KVUploadAccount account;
        // Recorded as backed up once the lists are on the server.
        QStringList catalogueEntries;
        std::shared_ptr<KavrinDBManagerProtocol> catalogue;
    };

    static KVXattrBackupManager *SharedKVXattrBackupManager();
    KVXattrBackupManager(const KVXattrBackupManager &) = delete;
    KVXattrBackupManager &operator=(const KVXattrBackupManager &) = delete;

    // Not owned; asked for its catalogue manager.
    void setMMainController(KVMainControllerProtocol *controller) { mMainControllerObject = controller; }
    KVMainControllerProtocol *mMainController() const { return mMainControllerObject; }

    // Uploads one folder of lists, up to five tries. 0 when the lists are on
    // the server (they are then recorded in the catalogue), -1 when every try
    // failed (logged; nothing recorded). Blocks until the last run has ended.
    int backupXattributeList(const UploadRequest &request);

    // Lists the ".idxlist" files of the folder into "<folder>/source.txt" and
    // uploads them to the destination on a thread of its own; returns at
    // once.
    void backupFile(const QString &listFolder, const QString &to);
    // The first half of backupFile(): writes the source file and answers the
    // request the upload thread runs.
    UploadRequest prepareUpload(const QString &listFolder, const QString &to);

    // Applies the lists found in a restored Time Machine folder and removes
    // them.
    void resetXattributesForTimeMachine(const QString &folder);
    // Writes one list file into listFolder per entry of the Time Machine
    // folder (".DS_Store" left out).
    void storeXattributesForTimeMachine(const QString &folder, const QString &listFolder);


    // The name of an entry's list file, ".__<entry>.idxlist".
    static QString listFileName(const QString &entry);

private:
    KVXattrBackupManager() = default;

    KVMainControllerProtocol *mMainControllerObject = nullptr;
};
