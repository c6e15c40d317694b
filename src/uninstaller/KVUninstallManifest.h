#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The list of installed paths that the privileged helper may remove, and
// the removal itself. The list is a text file of absolute paths, one a line
// ("#" starts a comment); the helper reads it from its own fixed place and
// takes no path from its caller. A line "last <path>" names a path that goes
// only with the list itself (the uninstaller, its helper, the authorization
// action and the tables they need), so that the uninstaller can be run again
// for as long as the list is there.
//
// A path is removed only when it is absolute and normalised (no empty, "."
// or ".." component) and lies strictly inside the allowed area
// (component-wise). The removal walks from the area down with openat and
// O_NOFOLLOW: no link on the way is followed, an entry that is a link is
// refused, and every folder it opens or removes must belong to the expected
// owner (root when the helper runs with raised rights). A folder is removed
// with everything in it; links met inside are removed as links. Plain C++ and
// POSIX, so the helper needs nothing else.
class KVUninstallManifest
{
public:
    struct Outcome
    {
        std::string path;
        enum Kind { Removed, Missing, Refused, Failed } kind = Removed;
        std::string reason;
    };

    struct Entry
    {
        std::string path;
        bool last = false; // goes with the list itself
    };

    // The area every entry must lie in (itself a normalised absolute path),
    // and the owner every folder on the way must have.
    KVUninstallManifest(std::string allowedArea, uid_t folderOwner);

    // Reads the list. False (with *error) when it cannot be read, is a link,
    // or, when requireRootOwned, is not owned by root or is writable by
    // others than its owner. A non-empty stagingRoot stands in for "/": it
    // is put before every entry (an installation made with DESTDIR).
    bool load(const std::string &manifestPath, bool requireRootOwned, std::string *error,
              const std::string &stagingRoot = {});
    const std::vector<Entry> &entries() const { return mEntries; }

    // Why a path may not be removed; empty when it may (the checks that need
    // no walk).
    std::string refusal(const std::string &path) const;

    // Removes one path.
    Outcome remove(const std::string &path) const;

    static bool isNormalisedAbsolute(const std::string &path);
    // Component-wise: "/a/b" is inside "/a" but not inside "/a/bc"; a path is
    // not strictly inside itself.
    static bool isStrictlyInside(const std::string &path, const std::string &area);

private:
    std::string mArea;
    uid_t mOwner;
    std::vector<Entry> mEntries;
};
