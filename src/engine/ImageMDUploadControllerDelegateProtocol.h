#pragma once

class ImageMDUploadController;

// Delegate of the photo-metadata upload: told on the main thread when a run
// has ended; asked before an image list is rebuilt.
class ImageMDUploadControllerDelegateProtocol
{
public:
    virtual ~ImageMDUploadControllerDelegateProtocol() = default;

    virtual void didMetaDataUpdateFinished(ImageMDUploadController *controller) { (void)controller; }
    virtual void checkforRenameInfo(ImageMDUploadController *controller) { (void)controller; }
};
