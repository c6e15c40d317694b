/*
 * Reads a script of faults into a plain record that the run consults. The entry point for a run
 * finds the script through the environment, parses it, and then applies the run limit, which the
 * parser itself passes over. An inactive record with default values comes back when there is no
 * readable script or the limit is used up. The count of runs lives in a file beside the script, so
 * it carries over from one process to the next.
 */
#include "KvodxFaultScript.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Counts this run in "<script>.runs" and answers how many ran before it.
int countRun(const QString &script)
{
    const QString path = script + QStringLiteral(".runs");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a counter file the run counts as the first, so any limit above 0 still lets it act.
    if (fd < 0)
        return 0;
    ::flock(fd, LOCK_EX);
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const int before = n > 0 ? QByteArray(buffer, int(n)).trimmed().toInt() : 0;
    const QByteArray next = QByteArray::number(before + 1) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, next.constData(), size_t(next.size()), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return before;
}

} // namespace

KvodxFaultScript KvodxFaultScript::parse(const QString &text)
{
    KvodxFaultScript s;
    s.active = true;
    // Directives with a single value overwrite an earlier one, while the emit lines add up.
    // Unknown words are skipped without an error.
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QString word = blank < 0 ? line : line.left(blank);
        const QString rest = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
        const QString first = rest.section(QLatin1Char(' '), 0, 0);
        const QString afterFirst = rest.section(QLatin1Char(' '), 1).trimmed();
        if (word == QLatin1String("emit")) {
            s.emitAtStart << rest;
        } else if (word == QLatin1String("emit-after")) {
            s.emitAfter.insert(first.toInt(), afterFirst);
        } else if (word == QLatin1String("stall")) {
            s.stallSeconds = rest.toDouble();
        } else if (word == QLatin1String("stall-within")) {
            s.stallWithinSeconds = rest.toDouble();
        } else if (word == QLatin1String("fail-after")) {
            s.failAfter = first.toInt();
            bool ok = false;
            // The status is optional: "fail-after 3 2 disk gone" gives status 2 and "disk gone",
            // while "fail-after 3 disk gone" keeps status 1 because "disk" is not a number.
            const int status = afterFirst.section(QLatin1Char(' '), 0, 0).toInt(&ok);
            if (ok) {
                s.failStatus = status;
                s.failText = afterFirst.section(QLatin1Char(' '), 1).trimmed();
            } else {
                s.failText = afterFirst;
            }
            if (s.failText.isEmpty())
                s.failText = QStringLiteral("kvodx error: connection lost");
        } else if (word == QLatin1String("exit")) {
            s.exitStatus = rest.toInt();
        } else if (word == QLatin1String("silent")) {
            s.silent = true;
            if (!rest.isEmpty())
                s.silentStatus = rest.toInt();
        } else if (word == QLatin1String("rate")) {
            s.rate = rest;
        } else if (word == QLatin1String("quota")) {
            s.quotaBytes = rest.toLongLong();
        }
    }
    return s;
}

KvodxFaultScript KvodxFaultScript::fromEnvironment()
{
    const QString path = qEnvironmentVariable("KVODX_FAULTS");
    if (path.isEmpty())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    KvodxFaultScript s = parse(text);
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("runs "))) {
            const int limit = line.mid(5).trimmed().toInt();
            // With "runs 2" the first two runs see 0 and 1 and act; the third sees 2 and gets an
            // inactive script. The counter goes up even when the run is past the limit.
            if (countRun(path) >= limit)
                return {};
        }
    }
    return s;
}
