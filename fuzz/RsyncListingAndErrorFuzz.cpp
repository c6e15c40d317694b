// Feeds arbitrary bytes to what the rsync engine reads from the server's
// side: the dry-run listing lines of the remote tree and search, and the
// lines of rsync's error log. Checks that a delivered name stays below the
// searched folder and names no folder, and that the error-line split only
// hands out what the line holds.
#include "rsync/KVRBackupManager.h"
#include "rsync/RSyncSearchController.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

struct Collector : RSyncSearchControllerDelegateProtocol
{
    void searchDidReceiveData(const QVariantList &results, RSyncSearchController *) override
    {
        for (const QVariant &v : results) {
            const QString name = v.toMap().value(QStringLiteral("FileName")).toString();
            if (name.isEmpty() || name.startsWith(u'/') || name.endsWith(u'/') || name == QLatin1String("."))
                abort();
            for (const QString &part : name.split(u'/'))
                if (part == QLatin1String(".."))
                    abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = text.split(u'\n');

    static Collector collector;
    RSyncSearchController search;
    search.setDelegate(&collector);
    search.setSearchKey(QStringLiteral(""));
    search.searchFileInOutput(lines);

    for (const QString &line : lines) {
        if (const auto entry = KVRBackupManager::failedFileOfLine(line)) {
            if (entry->second.isEmpty() || !line.contains(entry->first) || !line.contains(entry->second))
                abort();
        }
        if (KVRBackupManager::updateVerificationFailed(line)
            && !line.contains(QLatin1String("failed verification -- update retained (will try again).")))
            abort();
        if (const auto inside = KVRBackupManager::PathInBack(line))
            if (inside->size() + 2 > line.size())
                abort();
    }
    return 0;
}
