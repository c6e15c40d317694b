// The uninstaller's privileged helper, started through pkexec. It performs
// one of a fixed set of actions on the list of installed paths that lies at
// a fixed place of the installation; it takes no path or command from its
// caller.
//
//   kavrin-wanderly-uninstall-helper remove-installed-files
//   kavrin-wanderly-uninstall-helper remove-receipt
//
// It writes one line per path ("removed", "missing", "refused", "failed")
// and exits 0 when every path is gone, 1 when one could not be removed, 2 on
// a usage or list error.
//
// For tests only, and never when pkexec or a set-id bit gave the helper its
// rights (those clear or distrust the caller's environment anyway),
// KW_UNINSTALL_TEST_ROOT names a folder that stands in for the
// installation: the list is read from <root>/uninstall-manifest.txt and
// every path must lie inside <root>.
#include "uninstaller/KVUninstallManifest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KW_INSTALL_PREFIX
#define KW_INSTALL_PREFIX "/usr/local"
#endif
#ifndef KW_INSTALL_MANIFEST
#define KW_INSTALL_MANIFEST "/usr/local/share/kavrin-wanderly/uninstall-manifest.txt"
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

} // namespace

int main(int argc, char **argv)
{
    umask(022);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s remove-installed-files | remove-receipt\n", argv[0]);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb != "remove-installed-files" && verb != "remove-receipt") {
        std::fprintf(stderr, "unknown action: %s\n", verb.c_str());
        return 2;
    }

    // Rights raised for this run: the caller's environment is not taken.
    const bool raised = std::getenv("PKEXEC_UID") != nullptr || geteuid() != getuid() || getegid() != getgid();
    bool requireRootOwned = geteuid() == 0;
    std::string area = KW_INSTALL_PREFIX;
    std::string manifestPath = KW_INSTALL_MANIFEST;
    const char *testRoot = std::getenv("KW_UNINSTALL_TEST_ROOT");
    if (testRoot && *testRoot) {
        if (raised) {
            std::fprintf(stderr, "KW_UNINSTALL_TEST_ROOT is not taken with raised rights\n");
            return 2;
        }
        area = testRoot;
        requireRootOwned = false;
        manifestPath = area + "/uninstall-manifest.txt";
    }
    if (!KVUninstallManifest::isNormalisedAbsolute(area)) {
        std::fprintf(stderr, "not a usable installation folder: %s\n", area.c_str());
        return 2;
    }

    KVUninstallManifest manifest(area);
    std::string error;
    if (!manifest.load(manifestPath, requireRootOwned, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    bool allGone = true;
    if (verb == "remove-receipt") {
        allGone = report(manifest.remove(manifestPath));
    } else {
        for (const auto &entry : manifest.entries()) {
            if (entry == manifestPath)
                continue; // the list goes last, by its own action
            allGone = report(manifest.remove(entry)) && allGone;
        }
    }
    std::fflush(stdout);
    return allGone ? 0 : 1;
}
