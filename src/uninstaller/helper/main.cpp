// The uninstaller's privileged helper, started through pkexec. It performs
// one of a fixed set of actions on the list of installed paths that lies at
// a fixed place of the installation; it takes no path or command from its
// caller.
//
//   kavrin-wanderly-uninstall-helper remove-installed-files
//   kavrin-wanderly-uninstall-helper remove-receipt
//
// remove-installed-files removes every listed path but those that go with
// the list: the entries marked "last", the helper itself, and a folder that
// holds the list. remove-receipt removes those and then the list, the list
// last of the files (a folder that held it goes after it). So until the
// list is gone, the uninstaller and its helper are there to be run again.
//
// It writes one line per path ("removed", "missing", "refused", "failed")
// and exits 0 when every path is gone, 1 when one could not be removed, 2 on
// a usage or list error. When there is no list it says that nothing is left
// and exits 0.
//
// The installation is the prefix the helper itself is installed below
// (<prefix>/libexec/kavrin-wanderly/kavrin-wanderly-uninstall-helper); the
// list lies at <prefix>/share/kavrin-wanderly-uninstall-manifest.txt.
//
// For tests only, and never when pkexec or a set-id bit gave the helper its
// rights (those clear or distrust the caller's environment anyway):
// KW_UNINSTALL_TEST_ROOT names a folder that stands in for the installation
// (the list is read from <root>/uninstall-manifest.txt and every path must
// lie inside <root>), and KW_UNINSTALL_DESTDIR names the folder an
// installation was staged into with DESTDIR (the list and every entry are
// taken below it), and KW_UNINSTALL_PREFIX names the prefix of that
// installation where the helper does not run from it.
#include "uninstaller/KVUninstallManifest.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KW_HELPER_SUBDIR
#define KW_HELPER_SUBDIR "libexec/kavrin-wanderly"
#endif
#ifndef KW_MANIFEST_SUBPATH
#define KW_MANIFEST_SUBPATH "share/kavrin-wanderly-uninstall-manifest.txt"
#endif
#ifndef KW_VERSION
#define KW_VERSION "0"
#endif

namespace {

const char *kindWord(KVUninstallManifest::Outcome::Kind kind)
{
    switch (kind) {
    case KVUninstallManifest::Outcome::Removed:
        return "removed";
    case KVUninstallManifest::Outcome::Missing:
        return "missing";
    case KVUninstallManifest::Outcome::Refused:
        return "refused";
    case KVUninstallManifest::Outcome::Failed:
        break;
    }
    return "failed";
}

bool report(const KVUninstallManifest::Outcome &outcome)
{
    if (outcome.reason.empty())
        std::printf("%s %s\n", kindWord(outcome.kind), outcome.path.c_str());
    else
        std::printf("%s %s: %s\n", kindWord(outcome.kind), outcome.path.c_str(), outcome.reason.c_str());
    return outcome.kind == KVUninstallManifest::Outcome::Removed
        || outcome.kind == KVUninstallManifest::Outcome::Missing;
}

std::string ownExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The prefix below which this program is installed, or "" when it does not
// run from an installed place.
std::string installedPrefix(const std::string &self)
{
    const std::string tail = std::string("/") + KW_HELPER_SUBDIR + "/";
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos || slash + 1 < tail.size())
        return {};
    const size_t start = slash + 1 - tail.size();
    if (self.compare(start, tail.size(), tail) != 0)
        return {};
    return start == 0 ? std::string("/") : self.substr(0, start);
}

void usage(std::FILE *to, const char *program)
{
    std::fprintf(to,
                 "Usage: %s remove-installed-files | remove-receipt\n"
                 "The privileged helper of Kavrin Wanderly Uninstaller: removes the paths of the\n"
                 "installation's list. It is started by the uninstaller through pkexec.\n"
                 "  -h, --help     print this text and exit\n"
                 "  -v, --version  print the version and exit\n",
                 program);
}

} // namespace

int main(int argc, char **argv)
{
    umask(022);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("kavrin-wanderly-uninstall-helper %s\n", KW_VERSION);
        return 0;
    }
    if (argc != 2) {
        usage(stderr, argv[0]);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb != "remove-installed-files" && verb != "remove-receipt") {
        std::fprintf(stderr, "unknown action: %s\n", verb.c_str());
        return 2;
    }

    // Rights raised for this run: the caller's environment is not taken.
    const bool raised = std::getenv("PKEXEC_UID") != nullptr || std::getenv("SUDO_UID") != nullptr
        || geteuid() != getuid() || getegid() != getgid();
    bool requireRootOwned = geteuid() == 0;
    const std::string self = ownExecutable();
    std::string area = installedPrefix(self);
    std::string stagingRoot;
    const char *testRoot = std::getenv("KW_UNINSTALL_TEST_ROOT");
    const char *destDir = std::getenv("KW_UNINSTALL_DESTDIR");
    const char *testPrefix = std::getenv("KW_UNINSTALL_PREFIX");
    if ((testRoot && *testRoot) || (destDir && *destDir) || (testPrefix && *testPrefix)) {
        if (raised) {
            std::fprintf(stderr, "KW_UNINSTALL_TEST_ROOT, KW_UNINSTALL_DESTDIR and KW_UNINSTALL_PREFIX are not taken "
                                 "with raised rights\n");
            return 2;
        }
        requireRootOwned = false;
    }
    std::string manifestPath;
    if (testRoot && *testRoot) {
        area = testRoot;
        manifestPath = area + "/uninstall-manifest.txt";
    } else {
        if (destDir && *destDir) {
            stagingRoot = destDir;
            while (stagingRoot.size() > 1 && stagingRoot.back() == '/')
                stagingRoot.pop_back();
            // A helper run from the staged tree sees the staging folder in its own path.
            if (!area.empty() && area.compare(0, stagingRoot.size() + 1, stagingRoot + "/") == 0)
                area = area.substr(stagingRoot.size());
        }
        if (testPrefix && *testPrefix)
            area = testPrefix;
        if (area.empty()) {
            std::fprintf(stderr, "not an installed helper: %s does not lie in <prefix>/%s\n", self.c_str(),
                         KW_HELPER_SUBDIR);
            return 2;
        }
        manifestPath = (area == "/" ? std::string() : area) + "/" + KW_MANIFEST_SUBPATH;
        area = stagingRoot + area;
        manifestPath = stagingRoot + manifestPath;
    }
    if (!KVUninstallManifest::isNormalisedAbsolute(area)) {
        std::fprintf(stderr, "not a usable installation folder: %s\n", area.c_str());
        return 2;
    }

    struct stat listStat {};
    if (::lstat(manifestPath.c_str(), &listStat) != 0 && errno == ENOENT) {
        std::printf("nothing is left: the list of installed paths %s is gone\n", manifestPath.c_str());
        return 0;
    }
    // Every folder on the way belongs to root, or in a test to the user.
    KVUninstallManifest manifest(area, requireRootOwned ? 0 : geteuid());
    std::string error;
    if (!manifest.load(manifestPath, requireRootOwned, &error, stagingRoot)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    // What goes only with the list.
    const auto holdsList = [&](const std::string &entry) {
        return KVUninstallManifest::isStrictlyInside(manifestPath, entry);
    };
    // An entry that may not be removed at all is reported at once.
    const auto goesLast = [&](const KVUninstallManifest::Entry &entry) {
        return manifest.refusal(entry.path).empty() && (entry.last || entry.path == self || holdsList(entry.path));
    };

    bool allGone = true;
    if (verb == "remove-installed-files") {
        for (const auto &entry : manifest.entries()) {
            if (entry.path != manifestPath && !goesLast(entry))
                allGone = report(manifest.remove(entry.path)) && allGone;
        }
    } else {
        for (const auto &entry : manifest.entries()) {
            if (entry.path != manifestPath && goesLast(entry) && !holdsList(entry.path))
                allGone = report(manifest.remove(entry.path)) && allGone;
        }
        // The list stays while anything that goes before it is left, so that
        // the uninstaller can be run again.
        if (allGone) {
            allGone = report(manifest.remove(manifestPath));
            for (const auto &entry : manifest.entries()) {
                if (goesLast(entry) && holdsList(entry.path))
                    allGone = report(manifest.remove(entry.path)) && allGone;
            }
        }
    }
    std::fflush(stdout);
    return allGone ? 0 : 1;
}
