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
    // Asked when a run has ended cleanly (status 0, not stopped, no error
    // text): YES when the finish step will start the runner's next run. The
    // runner then keeps the run's last output lines and calls the finish
    // step at once; the step starts the next child and then hands the lines
    // on (handOnHeldOutput), so the callbacks come as they would have.
    virtual bool nextRunCanStartAtOnce(KavrinProcessLib *engine) { (void)engine; return false; }
};
