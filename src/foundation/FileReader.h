#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// Reads a text file line by line in small chunks, the delimiter kept at the
// end of each line.
class FileReader
{
public:
    // nullptr when the file cannot be opened for reading.
    static std::unique_ptr<FileReader> initWithFilePath(const QString &path);

    // The next line with its delimiter, or a null string at the end.
    QString readLine();
    // readLine without white space and line ends at either end.
    QString readTrimmedLine();
    // Calls block with each line until the lines run out or block sets stop.
    void enumerateLinesUsingBlock(const std::function<void(const QString &line, bool *stop)> &block);

    QString lineDelimiter() const { return mLineDelimiter; }
    void setLineDelimiter(const QString &delimiter) { mLineDelimiter = delimiter; }
    quint32 chunkSize() const { return mChunkSize; }
    void setChunkSize(quint32 size) { mChunkSize = size == 0 ? 1 : size; }

    // Where needle first occurs in haystack, or -1.
    static qsizetype rangeOfData_dd(const QByteArray &haystack, const QByteArray &needle);

private:
    explicit FileReader(const QString &path);

    QString mFilePath;
    QFile mFileHandle;
    quint64 mCurrentOffset = 0;
    quint64 mTotalFileLength = 0;
    QString mLineDelimiter = QStringLiteral("\n");
    quint32 mChunkSize = 10;
};
