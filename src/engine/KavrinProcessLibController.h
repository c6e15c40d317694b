#pragma once

#include <QString>

class KavrinProcessLib;

// The owner of an output-file runner. Every callback arrives on the main
// thread.
class KavrinProcessLibController
{
public:
    virtual ~KavrinProcessLibController() = default;

    // After every run that was started, once it has ended and been cleaned up.
    virtual void processFinishedOfEngine(KavrinProcessLib *engine) = 0;
    // Declared for owners that want it; the runner never sends it.
    virtual void processStartedOfEngine(KavrinProcessLib *engine) { (void)engine; }
    // New text of the run's error file, as read (not cut into lines).
    virtual void getError(const QString &text, KavrinProcessLib *engine) = 0;
    // New complete lines of the run's output file, each ending in "\n".
    virtual void updateProgress(const QString &text, KavrinProcessLib *engine) = 0;
};
