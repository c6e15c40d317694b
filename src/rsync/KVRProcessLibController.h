#pragma once

#include <QString>

class KVRProcessLib;

// What an rsync runner reports to its engine. Every callback arrives on the
// main thread.
class KVRProcessLibController
{
public:
    virtual ~KVRProcessLibController() = default;

    // One or more complete output lines, each ending with "\n".
    virtual void updateProgress(const QString &text, KVRProcessLib *engine) = 0;
    // A piece of the child's error output as it arrived.
    virtual void getError(const QString &text, KVRProcessLib *engine) = 0;
    // The child has ended (or could not be started) and its pipes are drained.
    virtual void processFinishedOfEngine(KVRProcessLib *engine) = 0;
};
