#pragma once

#include <QString>

#include <functional>

// What the catalogue could not take of a backup session's files.
struct KVCatalogueOutcome
{
    // Files reported backed up that are not in the catalogue (their journal
    // could not be written, or it could not be merged into the catalogue).
    qsizetype notRecorded = 0;
    QString error; // why, as the catalogue's storage said it
    // A damaged catalogue was found and kept here; a new one was made from
    // the files on the drive.
    QString damagedAside;
    bool ok() const { return notRecorded == 0 && error.isEmpty(); }
};

// The recording side of the catalogue manager of the current login, as the
// engines and views reach it through the main controller's dbManager().
class KavrinDBManagerProtocol
{
public:
    virtual ~KavrinDBManagerProtocol() = default;

    // A file that reached the backup.
    virtual void addBackedUpFile(const QString &path) = 0;
    // An item deleted from the backup.
    virtual void addFileToDelete(const QString &path) = 0;

    // A backup session begins: what the catalogue could not take is counted
    // from here.
    virtual void beginSession() {}
    // Every file handed over so far is journalled and merged into the
    // catalogue; then done is called, on a thread of the catalogue's, with
    // what it could not take since beginSession().
    virtual void finishSession(std::function<void(const KVCatalogueOutcome &)> done) { done(KVCatalogueOutcome()); }
};
