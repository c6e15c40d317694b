/*
 * Keeps a mutex-guarded list of video paths: addFiles filters a path by the extension of its file
 * name and appends it under the lock, and fileList returns a copy taken under the same lock.
 */
#include "engine/VideoCGICallController.h"

#include <QFileInfo>

VideoCGICallController::VideoCGICallController()
    : mSupportVideoFormats{QStringLiteral("wmv"),  QStringLiteral("avi"), QStringLiteral("mov"),
                           QStringLiteral("mpeg"), QStringLiteral("mpg"), QStringLiteral("flv"),
                           QStringLiteral("3gp"),  QStringLiteral("3gpp"), QStringLiteral("mp4"),
                           QStringLiteral("m4v")}
{
}

bool VideoCGICallController::isSupportedVideoFile(const QString &path) const
{
    // Taking the file name first keeps a dot in a folder name, as in /a.mov/clip, from counting as
    // an extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 >= name.size())
        return false;
    const QString extension = name.mid(dot + 1).toLower();
    for (const QString &format : mSupportVideoFormats) {
        if (extension.endsWith(format))
            return true;
    }
    return false;
}

void VideoCGICallController::addFiles(const QString &path)
{
    // Tested before locking: the format list does not change after construction, so reading it
    // needs no lock.
    if (!isSupportedVideoFile(path))
        return;
    std::lock_guard<std::mutex> guard(mLock);
    mFileList.append(path);
}

void VideoCGICallController::setUserDetails(const QVariantMap &details)
{
    std::lock_guard<std::mutex> guard(mLock);
    mUserDetails = details;
}

QStringList VideoCGICallController::fileList() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mFileList;
}
