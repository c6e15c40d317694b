#pragma once

#include <QString>
#include <QVariantMap>

class ODXMoveToOriginalController;

// The end of a move back to the original place; one of the two follows each
// run.
class ODXMoveToOriginalControllerDelegateProtocol
{
public:
    virtual ~ODXMoveToOriginalControllerDelegateProtocol() = default;

    // output: "<op><n>" -> the moved item's path, n counting the lines read.
    virtual void MoveToOriginalFinishSuccessfully(ODXMoveToOriginalController *controller, const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    virtual void MoveToOriginalDidFailWithError(const QString &error, ODXMoveToOriginalController *controller)
    {
        (void)error;
        (void)controller;
    }
};
