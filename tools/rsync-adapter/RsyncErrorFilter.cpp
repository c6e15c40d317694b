/*
 * Rewrites an error stream that may arrive in chunks cut at any byte. feed() appends each chunk to
 * mPending, passes complete lines through normaliseLine() and keeps the unfinished tail for the
 * next call. finish() has to follow the last chunk, or a final line without a newline is lost.
 */
#include "RsyncErrorFilter.h"

QByteArray RsyncErrorFilter::normaliseLine(const QByteArray &line)
{
    QByteArray out = line;
    if (out.startsWith("@ERROR: auth failed on module")) {
        // mid(8) drops the leading "@ERROR: ", so the rest of the line, module name included, ends
        // up inside the parentheses.
        out = "@ERROR: password mismatch (" + out.mid(8) + ")";
    } else if (out.contains("some files/attrs were not transferred")) {
        out.replace("some files/attrs were not transferred", "some files could not be transferred");
    } else if (out.contains("some files vanished before they could be transferred")) {
        out.replace("some files vanished before they could be transferred",
                    "some files could not be transferred (vanished)");
    } else if (out.startsWith("file has vanished: ")) {
        out.append(" failed: No such file or directory");
    }
    return out;
}

QByteArray RsyncErrorFilter::feed(const QByteArray &data)
{
    mPending.append(data);
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype nl = mPending.indexOf('\n'); nl >= 0; nl = mPending.indexOf('\n', start)) {
        QByteArray line = mPending.mid(start, nl - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            out.append(normaliseLine(line) + '\n');
        start = nl + 1;
    }
    mPending.remove(0, start);
    return out;
}

QByteArray RsyncErrorFilter::finish()
{
    QByteArray out;
    if (!mPending.isEmpty())
        out = normaliseLine(mPending) + '\n';
    mPending.clear();
    return out;
}
