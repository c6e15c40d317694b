/*
 * Does the image tool's file work with plain system calls: the input is mapped for reading, the
 * output is written beside its target and renamed over it, and the last crop is kept in the user's
 * cache folder. The cache file is a key line, made from the input's stat data and the crop
 * settings, followed by the image bytes; keep() writes it through replaceFile(), and find()
 * answers only if the key matches. Input and output failures leave a message in *error, while a
 * cache that cannot be used is passed over silently.
 */
#include "ImageToolFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to run before any further call that may change it; replaceFile()
// therefore builds its message before it closes and unlinks.
std::string systemError(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

// Also tidies up after an open() that failed halfway: for an empty file the descriptor is open but
// nothing is mapped.
MappedInput::~MappedInput()
{
    if (mData)
        ::munmap(mData, mSize);
    if (mFd >= 0)
        ::close(mFd);
}

// Meant for one call per object, as the descriptor and the mapping are overwritten without being
// released.
bool MappedInput::open(const std::string &path, std::string *error)
{
    // What the name is comes first: opening a FIFO or a device may block
    // or act. The open itself never waits, and the opened file is
    // checked again below.
    struct stat named;
    if (::stat(path.c_str(), &named) != 0) {
        *error = systemError("cannot open", path);
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        *error = path + " is not a file";
        return false;
    }
    mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (mFd < 0) {
        *error = systemError("cannot open", path);
        return false;
    }
    // Taken from the descriptor, so mStatus describes the file that gets mapped even if the name
    // has since come to mean another.
    struct stat &st = mStatus;
    if (::fstat(mFd, &st) != 0) {
        *error = systemError("cannot read", path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a file";
        return false;
    }
    // mmap refuses a length of zero, so an empty file gets its own message here.
    if (st.st_size == 0) {
        *error = path + " is empty";
        return false;
    }
    mSize = size_t(st.st_size);
    void *data = ::mmap(nullptr, mSize, PROT_READ, MAP_PRIVATE, mFd, 0);
    if (data == MAP_FAILED) {
        *error = systemError("cannot read", path);
        return false;
    }
    // Set only after the check: MAP_FAILED is not null, and the destructor would try to unmap it.
    mData = data;
    return true;
}

bool replaceFile(const std::string &path, const void *data, size_t size, std::string *error)
{
    // The temporary file goes into the target's folder because rename() cannot cross file systems.
    // "a/b.jpg" gives "a", "b.jpg" gives "." and "/b.jpg" gives "/".
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temp = folder + "/.kw-image-tool-XXXXXX";
    // Replaces the X's in temp itself, which from here on names the new file.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot write into", folder);
        return false;
    }
    // mkostemp creates the file with mode 0600; this gives it the mode of an ordinary new file,
    // 0644 under a umask of 022. The umask can only be read by setting it, hence the second call.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    const char *p = static_cast<const char *>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // write() may take less than it was given: if 6 of 10 bytes went out, the next round
        // starts at byte 6 with 4 left.
        p += n;
        left -= size_t(n);
    }
    if (!ok) {
        *error = systemError("cannot write", path);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // close() can still report a failed write; the rename is then skipped and the old file stays.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot write", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// An empty mPath means no cache: each early return leaves it so, and find() and keep() then do
// nothing.
CropCache::CropCache(const struct stat &input, const ImageToolCommand &command, bool jpegOut)
{
    // The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
    const char *cacheHome = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    std::string base;
    if (cacheHome && cacheHome[0] == '/')
        base = cacheHome;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return;
    // Makes one level only; if the parent of base is lacking, the cache stays off.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    const std::string folder = base + "/kavrin-wanderly";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat st;
    // lstat does not follow a link, so a link in the folder's place is refused. So is a folder
    // open to others: 0755 & 077 leaves 055.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return;
    mPath = folder + "/last-crop";
    // A changed input or setting gives another key and so a miss. Anything new that shapes the
    // cropped bytes must be added here, or find() would return an outdated picture.
    mKey = "kw-image-tool crop 1 " + std::to_string(input.st_dev) + " " + std::to_string(input.st_ino) + " "
           + std::to_string(input.st_size) + " " + std::to_string(input.st_mtim.tv_sec) + "."
           + std::to_string(input.st_mtim.tv_nsec) + " " + std::to_string(input.st_ctim.tv_sec) + "."
           + std::to_string(input.st_ctim.tv_nsec) + " " + std::to_string(command.cropWidth) + "x"
           + std::to_string(command.cropHeight) + " " + std::to_string(command.quality)
           + (jpegOut ? " jpeg\n" : " png\n");
}

bool CropCache::find(std::string *bytes) const
{
    if (mPath.empty())
        return false;
    const int fd = ::open(mPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // An entry must be longer than its key, so one without image bytes counts as a miss.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && size_t(st.st_size) > mKey.size();
    std::string all;
    if (ok) {
        all.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < all.size()) {
            const ssize_t n = ::read(fd, all.data() + got, all.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // The file ended earlier than its size promised; got stays short and the entry is a
            // miss.
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ok = got == all.size() && all.compare(0, mKey.size(), mKey) == 0;
    }
    ::close(fd);
    if (!ok)
        return false;
    *bytes = all.substr(mKey.size());
    return true;
}

// There is one entry, and each crop replaces the last. A find() that already has the old file open
// still reads it whole, since the rename only moves the name.
void CropCache::keep(const void *data, size_t size) const
{
    if (mPath.empty())
        return;
    std::string all = mKey;
    all.append(static_cast<const char *>(data), size);
    std::string ignored;
    replaceFile(mPath, all.data(), all.size(), &ignored);
}
