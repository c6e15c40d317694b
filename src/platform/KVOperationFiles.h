#pragma once

#include <QString>

// The files of an engine's operation folder that the engine and the storage
// utility both name: the stem of the block files ("File", the blocks being
// "File_<n>"), the source lists of the two runners ("SourceA", "SourceB")
// and their error logs ("ErrorA", "ErrorB").
struct KVOperationFiles
{
    explicit KVOperationFiles(const QString &operationFolder)
        : folder(operationFolder),
          blockStem(operationFolder + QStringLiteral("/File")),
          sourceA(operationFolder + QStringLiteral("/SourceA")),
          sourceB(operationFolder + QStringLiteral("/SourceB")),
          errorA(operationFolder + QStringLiteral("/ErrorA")),
          errorB(operationFolder + QStringLiteral("/ErrorB"))
    {
    }

    QString folder;
    QString blockStem;
    QString sourceA, sourceB;
    QString errorA, errorB;
};
