/*
 * Cuts a byte stream into segments at line feeds and carriage returns and rewrites each one for
 * the run's mode. feed() keeps an unfinished segment in mPending, and finish() flushes it once the
 * stream has ended. In a transfer, itemLine() records the current file and sets mInFile, and the
 * progress text that follows is reported against that state, so input must be fed in the order it
 * was printed. In a dry run the item lines only fill the two lists and the byte total.
 */
#include "RsyncOutputConverter.h"

#include <QRegularExpression>

namespace {

QByteArray padded(qint64 value)
{
    return QByteArray::number(value).rightJustified(12, '0');
}

QByteArray bracket(const QByteArray &value)
{
    return '[' + value + ']';
}

// Separators are removed before parsing, so "1,234,567" gives 1234567; text that is no number or
// does not fit in 64 bits gives 0.
qint64 digits(QByteArray text)
{
    text.replace(",", "");
    text.replace(".", "");
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? v : 0;
}

} // namespace

RsyncOutputConverter::RsyncOutputConverter(RsyncAdapterPlan::Mode mode, const QByteArray &itemMarker,
                                           const QByteArray &sourceRoot)
    : mMode(mode), mMarker(itemMarker), mSourceRoot(sourceRoot)
{
}

QByteArray RsyncOutputConverter::unescapeName(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escape is five characters long: "\#303" becomes the byte 0xC3 and i skips the other
        // four. Codes from octal 400 up do not fit in a byte and stay as text.
        if (name.at(i) == '\\' && i + 4 < name.size() && name.at(i + 1) == '#') {
            const QByteArray code = name.mid(i + 2, 3);
            bool ok = code.size() == 3;
            for (char c : code)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                const int value = code.toInt(nullptr, 8);
                if (value != '\n' && value != '\r' && value != 0 && value < 256) {
                    out.append(static_cast<char>(value));
                    i += 4;
                    continue;
                }
            }
        }
        out.append(name.at(i));
    }
    return out;
}

QByteArray RsyncOutputConverter::feed(const QByteArray &data)
{
    mPending.append(data);
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < mPending.size(); ++i) {
        const char c = mPending.at(i);
        if (c == '\n' || c == '\r') {
            out.append(segment(mPending.mid(start, i - start), c));
            start = i + 1;
        }
    }
    mPending.remove(0, start);
    return out;
}

QByteArray RsyncOutputConverter::finish()
{
    QByteArray out;
    if (!mPending.isEmpty())
        out = segment(mPending, '\n');
    mPending.clear();
    return out;
}

QByteArray RsyncOutputConverter::segment(const QByteArray &text, char terminator)
{
    if (text.isEmpty())
        return {};
    // A marked line ends here even when itemLine() returns nothing, so it never reaches the
    // pass-through at the bottom.
    if (!mMarker.isEmpty() && text.startsWith(mMarker))
        return itemLine(text.mid(mMarker.size()));
    if (mMode == RsyncAdapterPlan::Mode::Transfer) {
        // A null result means the text is no progress line and goes on to the checks below; an
        // empty but non-null one means it was recognised and is swallowed.
        const QByteArray line = progressLine(text, terminator == '\n');
        if (!line.isNull())
            return line;
    }
    if (mMode == RsyncAdapterPlan::Mode::Listing) {
        const QByteArray line = listingLine(text);
        if (!line.isNull())
            return line;
    }
    if (terminator == '\r')
        return {};
    return text + '\n';
}

QByteArray RsyncOutputConverter::itemLine(const QByteArray &item)
{
    // flags|size|name; the flags are eleven characters, the name the rest.
    const qsizetype bar1 = item.indexOf('|');
    // Only the first two bars separate fields, so a name such as "a|b.txt" stays whole.
    const qsizetype bar2 = bar1 < 0 ? -1 : item.indexOf('|', bar1 + 1);
    if (bar2 < 0)
        return {};
    const QByteArray flags = item.left(bar1);
    const qint64 size = digits(item.mid(bar1 + 1, bar2 - bar1 - 1));
    const QByteArray name = unescapeName(item.mid(bar2 + 1));
    if (flags.size() < 2 || flags.at(1) != 'f')
        return {}; // folders, links, devices: the client follows files only
    const char update = flags.at(0);
    const bool sends = update == '<' || update == '>';
    // "<f+++++++++" marks a new file, while "<f.st......" has an existing copy on the other side
    // and counts as incremental.
    const bool isNew = flags.mid(2, 9) == "+++++++++";

    if (mMode == RsyncAdapterPlan::Mode::DryRun) {
        if (!sends)
            return {};
        QByteArray path = name;
        if (!mSourceRoot.isEmpty())
            path = mSourceRoot.endsWith('/') ? mSourceRoot + name : mSourceRoot + '/' + name;
        (isNew ? mFullList : mIncrementalList).append(path);
        mBytesToSend += size;
        return {};
    }
    if (mMode != RsyncAdapterPlan::Mode::Transfer)
        return {};

    mName = name;
    mSize = size;
    mNamedBytes += size;
    if (update == '.') {
        // Nothing to send: the file is finished as it is.
        mInFile = false;
        mType = "FILE IN SYNC";
        // transferLine() adds the offset to mDoneBytes itself, so the total may grow only
        // afterwards. With 1000 bytes done and a 500-byte file, the line shows 1500 and mDoneBytes
        // then becomes 1500; adding first would show 2000.
        const QByteArray line = transferLine(size, 100, "0.00kB/s", "0:00:00", mType);
        mDoneBytes += size;
        return line;
    }
    if (!sends) {
        mInFile = false;
        return {};
    }
    mInFile = true;
    mType = isNew ? "FULL" : "INCREMENTAL";
    return {};
}

QByteArray RsyncOutputConverter::progressLine(const QByteArray &text, bool final)
{
    static const QRegularExpression progress(
        QStringLiteral("^\\s*([0-9][0-9,.]*)\\s+([0-9]{1,3})%\\s+([0-9.,]+[kMGT]?B/s)\\s+([0-9]+:[0-9]{2}:[0-9]{2})"));
    const QRegularExpressionMatch m = progress.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return {};
    if (!mInFile)
        return QByteArray(""); // progress of something the client does not follow
    const qint64 offset = digits(m.captured(1).toLatin1());
    const int percent = m.captured(2).toInt();
    const QByteArray rate = m.captured(3).toLatin1();
    const QByteArray remaining = m.captured(4).toLatin1();
    // Only text ended by a newline closes the file; 100% ended by a carriage return is reported as
    // 99 below. Clearing mInFile drops further progress text until the next sent item.
    if (final && percent >= 100) {
        mInFile = false;
        const QByteArray line = transferLine(mSize, 100, rate, remaining, mType);
        mDoneBytes += mSize;
        return line;
    }
    return transferLine(offset, qMin(percent, 99), rate, remaining, mType);
}

QByteArray RsyncOutputConverter::transferLine(qint64 offset, int percent, const QByteArray &rate,
                                              const QByteArray &remaining, const QByteArray &type)
{
    return bracket(padded(offset)) + bracket(padded(mSize)) + bracket(padded(mDoneBytes + offset))
        + bracket(padded(mNamedBytes)) + bracket(padded(0)) + bracket(QByteArray::number(percent))
        + bracket(rate) + bracket(remaining) + bracket(type) + bracket(mName) + '\n';
}

QByteArray RsyncOutputConverter::listingLine(const QByteArray &text)
{
    // The single literal space before the last group leaves a name's own leading spaces in the
    // capture.
    static const QRegularExpression entry(QStringLiteral(
        "^([-dlpscb][-rwxsStT]{9})\\s+([0-9][0-9,]*)\\s+([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) (.*)$"));
    // Match on a Latin-1 view so that any byte of a name survives.
    const QRegularExpressionMatch m = entry.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return {};
    const QByteArray perm = m.captured(1).toLatin1();
    QByteArray name = m.captured(4).toLatin1();
    if (perm.startsWith('l') && name.contains(" -> "))
        name.truncate(name.lastIndexOf(" -> ")); // the link's own name, not its target
    name = unescapeName(name);
    return bracket(perm) + bracket(QByteArray::number(digits(m.captured(2).toLatin1())))
        + bracket(m.captured(3).toLatin1()) + bracket(name) + '\n';
}
