/*
 * Splits a file into delimiter-ended lines while holding little more than one line in memory. The
 * factory opens the file and records its length; each read then seeks to the stored offset,
 * gathers chunks up to the delimiter and advances the offset by the bytes returned. Trimming and
 * enumeration are built on that read, so they share one position.
 */
#include "foundation/FileReader.h"

std::unique_ptr<FileReader> FileReader::initWithFilePath(const QString &path)
{
    std::unique_ptr<FileReader> reader(new FileReader(path));
    if (!reader->mFileHandle.open(QIODevice::ReadOnly))
        return nullptr;
    reader->mTotalFileLength = quint64(reader->mFileHandle.size());
    return reader;
}

FileReader::FileReader(const QString &path) : mFilePath(path), mFileHandle(path) {}

qsizetype FileReader::rangeOfData_dd(const QByteArray &haystack, const QByteArray &needle)
{
    // An empty delimiter matches nowhere, so the rest of the file comes back as one line.
    if (needle.isEmpty())
        return -1;
    return haystack.indexOf(needle);
}

QString FileReader::readLine()
{
    if (mCurrentOffset >= mTotalFileLength)
        return QString();
    const QByteArray delimiter = mLineDelimiter.toUtf8();
    if (!mFileHandle.seek(qint64(mCurrentOffset)))
        return QString();
    QByteArray line;
    qsizetype searchFrom = 0;
    while (mCurrentOffset + quint64(line.size()) < mTotalFileLength) {
        const QByteArray chunk = mFileHandle.read(mChunkSize);
        if (chunk.isEmpty())
            break;
        line += chunk;
        // The delimiter may straddle two chunks: look back over its length.
        const qsizetype at = rangeOfData_dd(line.mid(searchFrom), delimiter);
        if (at >= 0) {
            // Bytes read beyond the delimiter are dropped here; the next call seeks back to them.
            line.truncate(searchFrom + at + delimiter.size());
            break;
        }
        // With a two-byte delimiter and 10 bytes gathered, the next search starts at 9, rechecking
        // the last byte.
        searchFrom = std::max<qsizetype>(0, line.size() - delimiter.size() + 1);
    }
    const quint64 left = mTotalFileLength - mCurrentOffset;
    if (quint64(line.size()) > left)
        line.truncate(qsizetype(left));
    mCurrentOffset += quint64(line.size());
    return QString::fromUtf8(line);
}

QString FileReader::readTrimmedLine()
{
    const QString line = readLine();
    return line.isNull() ? line : line.trimmed();
}

void FileReader::enumerateLinesUsingBlock(const std::function<void(const QString &, bool *)> &block)
{
    bool stop = false;
    for (QString line = readLine(); !line.isNull() && !stop; line = readLine())
        block(line, &stop);
}
