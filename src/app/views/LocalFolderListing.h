#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// One entry of a listed folder, as plain data: the listing thread reads the
// file system and fills these; only the main thread turns them into nodes.
struct LocalFolderEntry
{
    QString name;           // the name; bytes that are not valid text kept as U+DC80 + byte
    bool nameIsText = true; // false: the name holds such bytes
    bool isDir = false;     // a folder (in the volumes folder: a link that leads to one)
    bool isLink = false;    // a symbolic link below a volume, shown as such and never followed
    bool unreadable = false; // a folder that cannot be opened
    bool userExcluded = false;
    QString linkTarget;
    QString sizeText;
    QString dateText;
};

// What the listing thread knows before it starts; copied to the thread.
struct LocalListingOptions
{
    QString folderPath;     // the folder's path in the volumes folder
    bool isVolumesFolder = false; // the tree's root: its links are the volumes and are followed
    bool showHidden = false;
    // The folder's own path on its volume ("/home/ann"; "" for the volume
    // itself) and its stored (masked) form: the exclusion lists are matched
    // against these.
    QString pathOnVolume;
    QString maskedPath;
    QStringList defaultExclusions; // paths on a volume ("/proc"), or bare names
    QString volumesFolder;         // never listed inside the boot volume
    QStringList userExclusions;    // masked paths
};

struct LocalFolderListing
{
    enum class Outcome {
        Listed,     // entries holds the folder's entries
        Unreadable, // the folder cannot be read: no entries
        Vanished,   // the folder went away while it was read
        Cancelled,  // stopped by the caller
    };
    Outcome outcome = Outcome::Listed;
    QList<LocalFolderEntry> entries; // in the tree's sort order
    QStringList problems;            // lines for the trace log
};

// Reads one folder. Runs on any thread; touches nothing but the file system.
// cancelled is asked before every entry.
LocalFolderListing listLocalFolder(const LocalListingOptions &options, const std::function<bool()> &cancelled);

// The name bytes as text: valid UTF-8 as it stands; otherwise each byte
// that is not part of a valid sequence becomes the lone surrogate U+DC80 +
// byte, which no valid name holds, so two names never come out alike. ok
// tells whether the bytes were text.
QString nameForBytes(const QByteArray &bytes, bool *ok);
// A name as the user reads it: such bytes written as \xNN, and then, so that
// the form cannot pass for a real name, every backslash as \\.
QString shownName(const QString &name);

// Lower priorities of processor and disk for the calling thread, so that
// listing a huge folder leaves both to the rest of the system.
void lowerCurrentThreadPriority();
