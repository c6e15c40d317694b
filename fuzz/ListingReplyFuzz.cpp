// Feeds arbitrary bytes to the listing parsers of rsync accounts: the
// listing script's reply, bracketed, blank-separated and fixed-column lines,
// snapshot paths and the delete filter; checks that every name they hand
// out is one path component and that the filter keeps no refused path.
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// A name is later joined to a folder's path, so anything that could lead elsewhere or split a line
// is refused: empty names, dot names, slashes, NUL and line breaks.
bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(u'/') && !name.contains(QChar(0)) && !name.contains(u'\n') && !name.contains(u'\r');
}

// A record without the key yields an empty string and fails as well. abort() is what makes the
// fuzzer record the input.
void checkNames(const QVariantList &records, const char *key)
{
    for (const QVariant &v : records)
        if (!isSingleComponent(v.toMap().value(QString::fromLatin1(key)).toString()))
            abort();
}

// The process number keeps fuzzers running side by side from overwriting each other's file.
const QString &linesFile()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/kw-listing-fuzz-%1.plist").arg(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes have no closing NUL, so the size is passed. Invalid UTF-8 becomes replacement
    // characters instead of being rejected.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    checkNames(SVUtility::parseOutput(text), "FileName");
    checkNames(SVUtility::collectServerFiles(text, QStringLiteral("u")), "filePath");
    checkNames(SVUtility::collectODXServerFiles(text, QStringLiteral("/")), "filePath");

    const QStringList lines = text.split(u'\n');
    QVariantList lineList;
    for (const QString &line : lines) {
        QString a, b, c, d, e, f;
        // The results of these calls are not looked at; they are made to find crashes and memory
        // errors.
        SVUtility::parsedEntriesForOutputInfoSearch1(line, &a, &b, &c, &d);
        SVUtility::parsedEntriesForOutputInfoSearch(line, &a, &b, &c, &d, &e, &f, true);
        SVUtility::parsedEntriesForOutputInfoSearch(line, &a, &b, &c, &d, &e, &f, false);
        SVUtility::parsedEntriesForOutputInfoSearch(line, &a, &b, &c);
        SVUtility::parsedEntriesForInfo(line, &a, &b);
        SVUtility::parseError(line, &a);

        // Two parts are required for any line, even an empty one: digits or nothing, then a path
        // starting with a slash.
        const QStringList split = SVUtility::parentFolderAndFilePath(line);
        if (split.size() != 2 || !split[1].startsWith(u'/'))
            abort();
        for (QChar ch : split[0])
            if (!ch.isDigit())
                abort();
        lineList << line;
    }

    // A copy, since the filter changes its list in place.
    QStringList paths = lines;
    SVUtility::filterUndeletableFiles(paths);
    for (const QString &p : paths)
        if (p.contains(u';') || p.contains(u'=') || p.contains(QLatin1String("..")) || p.contains(QLatin1String("./")))
            abort();

    // The same collector again, now reading its lines from a file. If the file cannot be written,
    // this check is skipped.
    if (KVPlist::write(linesFile(), lineList))
        checkNames(SVUtility::collectServerFiles(QStringLiteral("/"), linesFile(), true), "filePath");
    return 0;
}
