/*
 * Reads the list of removable paths and removes a given path, holding folders open by descriptor
 * while working below them. load only fills the entries; remove checks the path's text with
 * refusal, opens the area and then folder after folder with openFolder, and finally unlinks a file
 * or hands a folder to removeTree. Because each step starts from a folder already opened and
 * checked, a folder swapped for a link meanwhile is not followed. Results come back as an Outcome,
 * with a reason for refusals and failures.
 */
#include "uninstaller/KVUninstallManifest.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts after the leading slash and keeps empty parts, so that isNormalisedAbsolute can refuse
// them: "/a//b" gives "a", "" and "b", and "/a/" gives "a" and "".
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

std::string trimmed(const std::string &line)
{
    const auto begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

// A descriptor that closes itself.
class Fd
{
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

using Outcome = KVUninstallManifest::Outcome;

Outcome outcomeOf(const std::string &path, Outcome::Kind kind, const std::string &reason = {})
{
    Outcome o;
    o.path = path;
    o.kind = kind;
    o.reason = reason;
    return o;
}

// Opens the folder name below parent without following a link and checks
// its owner. -1 with *outcome filled in when it may not be used.
int openFolder(int parent, const std::string &name, const std::string &path, uid_t owner, Outcome *outcome)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            *outcome = outcomeOf(path, Outcome::Missing);
        else if (errno == ELOOP)
            *outcome = outcomeOf(path, Outcome::Refused, path + " is a link");
        else if (errno == ENOTDIR)
            *outcome = outcomeOf(path, Outcome::Refused, path + " is not a folder");
        else
            *outcome = outcomeOf(path, Outcome::Failed, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // The owner is read from the open descriptor, so the check is about the very folder that is
    // used afterwards, whatever the name points to by then.
    if (::fstat(fd, &st) != 0 || st.st_uid != owner) {
        ::close(fd);
        *outcome = outcomeOf(path, Outcome::Refused, path + " is not owned by " + (owner == 0 ? std::string("root")
                                                                                          : std::to_string(owner)));
        return -1;
    }
    return fd;
}

// Removes the folder name below parent with everything in it; links inside
// go as links. Removed, or the first problem met.
Outcome removeTree(int parent, const std::string &name, const std::string &path, uid_t owner)
{
    Outcome outcome = outcomeOf(path, Outcome::Removed);
    const int fd = openFolder(parent, name, path, owner, &outcome);
    if (fd < 0)
        return outcome;
    // Once this succeeds the stream owns the descriptor and closedir closes it; after a failure it
    // has to be closed here.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return outcomeOf(path, Outcome::Failed, std::strerror(errno));
    }
    // The names are gathered first, because it is not defined whether readdir still returns
    // entries that are deleted while it runs.
    std::vector<std::string> children;
    while (const dirent *e = ::readdir(dir)) {
        const std::string child = e->d_name;
        if (child != "." && child != "..")
            children.push_back(child);
    }
    for (const std::string &child : children) {
        struct stat st {};
        if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        Outcome inner = outcomeOf(path + "/" + child, Outcome::Removed);
        if (S_ISDIR(st.st_mode))
            inner = removeTree(fd, child, path + "/" + child, owner);
        else if (::unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT)
            inner = outcomeOf(path + "/" + child, Outcome::Failed, std::strerror(errno));
        // The first problem ends the removal, and what was removed before stays removed. Each
        // level puts its child's path in front: a failure at "/a/b/c" while removing "/a" gives a
        // reason that starts with "/a/b: /a/b/c: ".
        if (inner.kind != Outcome::Removed && inner.kind != Outcome::Missing) {
            ::closedir(dir);
            return outcomeOf(path, inner.kind, inner.path + ": " + inner.reason);
        }
    }
    ::closedir(dir);
    // The folder itself goes last, since it can be removed only once it is empty.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return outcomeOf(path, Outcome::Failed, std::strerror(errno));
    return outcome;
}

} // namespace

KVUninstallManifest::KVUninstallManifest(std::string allowedArea, uid_t folderOwner)
    : mArea(std::move(allowedArea)), mOwner(folderOwner)
{
}

bool KVUninstallManifest::isNormalisedAbsolute(const std::string &path)
{
    // The size test also turns down "/" alone, so the root folder cannot serve as the allowed
    // area.
    if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    for (const auto &part : components(path)) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool KVUninstallManifest::isStrictlyInside(const std::string &path, const std::string &area)
{
    if (!isNormalisedAbsolute(path) || !isNormalisedAbsolute(area))
        return false;
    // With the area "/a/b", the path "/a/b/c" passes. "/a/bcd" begins with the same text but has a
    // "c" where the slash must be, and "/a/b" itself is too short.
    return path.size() > area.size() + 1 && path.compare(0, area.size(), area) == 0 && path[area.size()] == '/';
}

bool KVUninstallManifest::load(const std::string &manifestPath, bool requireRootOwned, std::string *error,
                               const std::string &stagingRoot)
{
    // Cleared first and filled only after the whole file was read, so a failed load leaves no
    // entries, not even those of an earlier list.
    mEntries.clear();
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the test for a plain file then
    // turns down.
    const int fd = ::open(manifestPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = manifestPath + ": " + (errno == ELOOP ? std::string("is a link") : std::strerror(errno));
        return false;
    }
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = manifestPath + ": not a plain file";
        return false;
    }
    if (requireRootOwned && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        *error = manifestPath + ": not owned and written by root alone";
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = manifestPath + ": cannot be read";
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = trimmed(text.substr(from, end - from));
        from = end + 1;
        if (entry.empty() || entry[0] == '#')
            continue;
        Entry e;
        // "last /opt/x" gives the path "/opt/x" with last set. A line with "last" alone is taken
        // as a path and later refused, as it is not absolute.
        if (entry.compare(0, 5, "last ") == 0) {
            e.last = true;
            entry = trimmed(entry.substr(5));
        }
        // Only an absolute entry is placed below the staging root; any other
        // stays as it is and is refused.
        e.path = !stagingRoot.empty() && !entry.empty() && entry[0] == '/' ? stagingRoot + entry : entry;
        mEntries.push_back(e);
    }
    return true;
}

std::string KVUninstallManifest::refusal(const std::string &path) const
{
    if (!isNormalisedAbsolute(path))
        return "not a normalised absolute path";
    if (!isStrictlyInside(path, mArea))
        return "outside " + mArea;
    return {};
}

KVUninstallManifest::Outcome KVUninstallManifest::remove(const std::string &path) const
{
    const std::string why = refusal(path);
    if (!why.empty())
        return outcomeOf(path, Outcome::Refused, why);
    Outcome outcome = outcomeOf(path, Outcome::Removed);
    Fd area(openFolder(AT_FDCWD, mArea, mArea, mOwner, &outcome));
    if (area.get() < 0) {
        // A missing area means the path is gone as well; any other trouble with the area counts as
        // a refusal.
        if (outcome.kind == Outcome::Missing)
            return outcomeOf(path, Outcome::Missing);
        return outcomeOf(path, Outcome::Refused, outcome.reason);
    }
    // Down the folders above the path, none of them a link.
    const auto parts = components(path.substr(mArea.size()));
    std::string folder = mArea;
    int parent = area.get();
    // Keeps the descriptors open until the return, as parent refers to the newest one; Fd cannot
    // be copied, hence the pointers.
    std::vector<std::unique_ptr<Fd>> opened;
    // The last part is left out, as it is the entry itself: with the area "/opt/kv" and the path
    // "/opt/kv/bin/x" the parts are "bin" and "x", and just "bin" is opened here.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += "/" + parts[i];
        const int fd = openFolder(parent, parts[i], folder, mOwner, &outcome);
        if (fd < 0) {
            if (outcome.kind == Outcome::Missing)
                return outcomeOf(path, Outcome::Missing); // nothing below a missing folder
            return outcomeOf(path, outcome.kind, outcome.reason);
        }
        opened.push_back(std::make_unique<Fd>(fd));
        parent = fd;
    }
    const std::string &name = parts.back();
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return outcomeOf(path, Outcome::Missing);
        return outcomeOf(path, Outcome::Failed, std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        return outcomeOf(path, Outcome::Refused, "is a link");
    // removeTree opens the name again without following links, so a link put there since the check
    // above is refused.
    if (S_ISDIR(st.st_mode))
        return removeTree(parent, name, path, mOwner);
    if (::unlinkat(parent, name.c_str(), 0) != 0)
        return outcomeOf(path, Outcome::Failed, std::strerror(errno));
    return outcomeOf(path, Outcome::Removed);
}
