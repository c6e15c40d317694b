#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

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

// What the backup read of an item it reports done, as lstat() gives it: the
// size and modification time of a file, of a link itself (never of what it
// leads to), or that the item is a folder.
struct KVBackedUpStat
{
    enum class Kind { File, Folder };
    Kind kind = Kind::File;
    qint64 size = 0;
    qint64 modifiedSeconds = 0; // since the epoch

    // A backup's progress record of a done file carries what the backup
    // read of it under these keys where that is what the drive now holds (a
    // regular file found in sync with what the walk read): the exact size
    // and the modification time in seconds, both numbers.
    static QString sizeKey() { return QStringLiteral("backedUpSize"); }
    static QString modifiedKey() { return QStringLiteral("backedUpModified"); }
    // What such a record carries; nothing when it lacks either key (the
    // catalogue then looks at the file itself).
    static std::optional<KVBackedUpStat> fromProgress(const QVariantMap &progress)
    {
        const auto size = progress.constFind(sizeKey());
        const auto modified = progress.constFind(modifiedKey());
        if (size == progress.constEnd() || modified == progress.constEnd())
            return std::nullopt;
        bool sizeOk = false, modifiedOk = false;
        KVBackedUpStat stat;
        stat.size = size->toLongLong(&sizeOk);
        stat.modifiedSeconds = modified->toLongLong(&modifiedOk);
        if (!sizeOk || !modifiedOk || stat.size < 0)
            return std::nullopt;
        return stat;
    }
};

// The recording side of the catalogue manager of the current login, as the
// engines and views reach it through the main controller's dbManager().
class KavrinDBManagerProtocol
{
public:
    virtual ~KavrinDBManagerProtocol() = default;

    // A file that reached the backup; the catalogue reads its size and time.
    virtual void addBackedUpFile(const QString &path) = 0;
    // The same with what the backup read of it, which the catalogue then
    // takes instead of looking at the file again. A folder backed up as a
    // folder of its own comes as "<path>/".
    virtual void addBackedUpFile(const QString &path, const KVBackedUpStat &stat)
    {
        (void)stat;
        addBackedUpFile(path);
    }
    // Either of the two, by what the backup read of the file, if anything.
    void addBackedUpFile(const QString &path, const std::optional<KVBackedUpStat> &stat)
    {
        if (stat)
            addBackedUpFile(path, *stat);
        else
            addBackedUpFile(path);
    }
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
