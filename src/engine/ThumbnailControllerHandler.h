#pragma once

class ThumbnailController;

// Told when a thumbnail batch has ended; sent on the upload thread, so the
// receiver moves to its own thread before it drops the controller.
class ThumbnailControllerHandler
{
public:
    virtual ~ThumbnailControllerHandler() = default;

    virtual void didThumbnailOperationFinished(ThumbnailController *controller) { (void)controller; }
};
