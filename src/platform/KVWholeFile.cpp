/*
 * Saves bytes through QSaveFile, whose commit() also answers false after a failed write.
 */
#include "platform/KVWholeFile.h"

#include <QSaveFile>

bool KVWholeFile::write(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    return file.commit();
}
