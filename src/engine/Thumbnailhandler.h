#pragma once

class ThumbnailGenerator;

// Told by the thumbnail generator how a run goes: started (on the
// generator's thread), then, on the main thread, finished when every listed
// image gave its renditions, or failed when one or more could not (they are
// in the generator's unreadableImages()).
class Thumbnailhandler
{
public:
    virtual ~Thumbnailhandler() = default;

    virtual void didThumbnailGeneratorStarted(ThumbnailGenerator *generator) { (void)generator; }
    virtual void didThumbnailGeneratorFinished(ThumbnailGenerator *generator) { (void)generator; }
    virtual void didThumbnailGenerationFailed(ThumbnailGenerator *generator) { (void)generator; }
};
