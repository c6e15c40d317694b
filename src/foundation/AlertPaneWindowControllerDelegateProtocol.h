#pragma once

// Told of the click on a non-modal alert pane.
class AlertPaneWindowControllerDelegateProtocol
{
public:
    virtual ~AlertPaneWindowControllerDelegateProtocol() = default;

    // 1 for the default button, 0 for the alternate, -1 for the other.
    virtual void didClickButton(int value) { (void)value; }
};
