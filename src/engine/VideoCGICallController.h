#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

// The list of backed-up video files. Nothing sends it anywhere: the web call
// does nothing.
class VideoCGICallController
{
public:
    VideoCGICallController();

    // True when the path has an extension and its lower-cased extension ends
    // with wmv, avi, mov, mpeg, mpg, flv, 3gp, 3gpp, mp4 or m4v.
    bool isSupportedVideoFile(const QString &path) const;
    // Appends the path when it is a video file.
    void addFiles(const QString &path);
    void makeVideoCGICall() {}
    void setUserDetails(const QVariantMap &details);

    QStringList fileList() const;

private:
    QVariantMap mUserDetails;
    QStringList mFileList;
    QStringList mSupportVideoFormats;
    mutable std::mutex mLock;
};
