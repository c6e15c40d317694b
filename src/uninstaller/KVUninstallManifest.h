#pragma once

#include <string>
#include <vector>

// The list of installed paths that the privileged helper may remove, and
// the removal itself. The list is a text file of absolute paths, one a line
// ("#" starts a comment); the helper reads it from its own fixed place and
// takes no path from its caller.
//
// A path is removed only when it is absolute and normalised (no empty, "."
// or ".." component), lies strictly inside the allowed area (component-wise)
// and neither it nor any folder above it up to the area is a link. A folder
// is removed with everything in it; links met inside are removed as links,
// never followed. Plain C++ and POSIX, so the helper needs nothing else.
class KVUninstallManifest
{
public:
    struct Outcome
    {
        std::string path;
        enum Kind { Removed, Missing, Refused, Failed } kind = Removed;
        std::string reason;
    };

    // The area every entry must lie in (itself a normalised absolute path).
    explicit KVUninstallManifest(std::string allowedArea);

    // Reads the list. False (with *error) when it cannot be read, is a link,
    // or, when requireRootOwned, is not owned by root or is writable by
    // others than its owner.
    bool load(const std::string &manifestPath, bool requireRootOwned, std::string *error);
    const std::vector<std::string> &entries() const { return mEntries; }

    // Why a path may not be removed; empty when it may.
    std::string refusal(const std::string &path) const;

    // Removes every entry, in order; one outcome per entry.
    std::vector<Outcome> removeAll() const;
    // Removes one path (after the checks of refusal).
    Outcome remove(const std::string &path) const;

    static bool isNormalisedAbsolute(const std::string &path);
    // Component-wise: "/a/b" is inside "/a" but not inside "/a/bc"; a path is
    // not strictly inside itself.
    static bool isStrictlyInside(const std::string &path, const std::string &area);

private:
    std::string mArea;
    std::vector<std::string> mEntries;
};
