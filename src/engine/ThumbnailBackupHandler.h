#pragma once

class ThumbnailBackupManager;

// Told by the thumbnail uploader when an upload starts and when it has ended
// (both on the upload thread).
class ThumbnailBackupHandler
{
public:
    virtual ~ThumbnailBackupHandler() = default;

    virtual void didThumbnailBackupStarted(ThumbnailBackupManager *manager) { (void)manager; }
    virtual void didThumbnailBackupFinished(ThumbnailBackupManager *manager) { (void)manager; }
};
