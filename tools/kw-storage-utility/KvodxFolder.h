#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// A folder held open by descriptor. Everything below it is reached one
// component at a time without following symbolic links, so a link inside a
// backup can never lead a read or a write out of the folder.
class KvodxFolder
{
public:
    KvodxFolder() = default;
    explicit KvodxFolder(int fd) : mFd(fd) {}
    ~KvodxFolder();
    KvodxFolder(KvodxFolder &&other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    KvodxFolder &operator=(KvodxFolder &&other) noexcept;
    KvodxFolder(const KvodxFolder &) = delete;
    KvodxFolder &operator=(const KvodxFolder &) = delete;

    bool isOpen() const { return mFd >= 0; }
    int fd() const { return mFd; }

    // Opens a folder by path, following links on the way (the path names a
    // drive or a folder the user chose); creates it first when asked.
    static KvodxFolder openPath(const QString &path, bool create, QString *error);

    // Opens the folder that the components name below this one, never
    // following a link; missing folders are made with the mode when create
    // is set (in a folder of the user's own that lacks the owner's write
    // right, after giving it that right).
    KvodxFolder openChild(const QStringList &components, bool create, mode_t mode, QString *error) const;
    // One step of openChild: the folder of that name in the folder open as
    // dirFd, made first when asked; its descriptor, or -1 (with the reason).
    static int openOne(int dirFd, const QByteArray &name, bool create, mode_t mode, QString *error);

    // Splits a path relative to a folder into its components: leading and
    // duplicate separators dropped; ".", "..", NUL and line breaks refused.
    static bool splitRelative(const QString &path, QStringList *components, QString *error);

    static QByteArray encodeName(const QString &name);
    static QString decodeName(const QByteArray &name);

private:
    int mFd = -1;
};
