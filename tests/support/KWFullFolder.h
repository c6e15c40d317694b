#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kwtest {

// A folder with no room left for anything written into it: a small tmpfs
// mounted over it and filled to the last byte, where the tests may mount
// (they run as root in CI). Elsewhere a stand-in: a limit on the size of any
// file this process writes, so that every database write fails as on a full
// drive (SIGXFSZ ignored; writes past the limit fail). makeRoom() frees the
// room again.
class FullFolder
{
public:
    explicit FullFolder(const QString &folder)
        : mFolder(QDir::cleanPath(folder))
    {
        QDir().mkpath(mFolder);
        const QByteArray path = QFile::encodeName(mFolder);
        if (::geteuid() == 0 && ::mount("tmpfs", path.constData(), "tmpfs", 0, "size=256k,mode=0700") == 0) {
            mMounted = true;
            fill();
            return;
        }
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &mLimit);
        struct rlimit tight = mLimit;
        tight.rlim_cur = 512;
        mLimited = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FullFolder()
    {
        makeRoom();
        if (mMounted)
            ::umount2(QFile::encodeName(mFolder).constData(), MNT_DETACH);
    }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    bool isMounted() const { return mMounted; }
    bool isFull() const { return mMounted || mLimited; }

    void makeRoom()
    {
        if (mMounted)
            QFile::remove(filler());
        if (mLimited) {
            ::setrlimit(RLIMIT_FSIZE, &mLimit);
            mLimited = false;
        }
    }

private:
    QString filler() const { return mFolder + QStringLiteral("/.filler"); }
    void fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(fd, block.constData(), 1) > 0) {
        }
        ::close(fd);
    }

    QString mFolder;
    bool mMounted = false;
    bool mLimited = false;
    struct rlimit mLimit {};
};

} // namespace kwtest
