#pragma once

#include <QString>

// How a backup or restore session ended. A session reports exactly one
// outcome to its view, through the callback of that outcome; the engines of
// both account kinds share the callback names.
class KVSessionOutcome
{
public:
    enum class Kind { Success, Failure, OverQuota, Cancel };

    // Sends the outcome's callback to the delegate, if there is one; the
    // message goes with a failure and an over-quota end.
    template<class Delegate, class Engine>
    static void report(Delegate *delegate, Engine *engine, Kind kind, const QString &message)
    {
        if (!delegate)
            return;
        switch (kind) {
        case Kind::Success:
            delegate->operationDidFinishSuccessfully(engine);
            break;
        case Kind::Failure:
            delegate->operationDidFailWithError(message, engine);
            break;
        case Kind::OverQuota:
            delegate->operationDidFailWithOverQuota(message);
            break;
        case Kind::Cancel:
            delegate->operationDidCancel(engine);
            break;
        }
    }
};
