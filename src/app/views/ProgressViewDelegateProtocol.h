#pragma once

class QObject;

// What a tab hears from its progress panel. The panel does not own its
// delegate; the sender is the panel.
class ProgressViewDelegateProtocol
{
public:
    virtual ~ProgressViewDelegateProtocol() = default;

    virtual void stopProcess(QObject *sender) = 0;
    virtual void resumeProcess(QObject *sender) = 0;
    virtual void pauseProcess(QObject *sender) = 0;
    // The hide button: the tab shows its list again while the operation
    // goes on behind the small progress of the tab bar.
    virtual void toggleProgressViewSetHidden(QObject *sender, bool hidden) = 0;
};
