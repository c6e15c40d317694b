/*
 * Setters and getters of the two encoded fields share one mutex; each getter builds its returned
 * copy before the guard unlocks, so callers hold no reference to guarded text.
 */
#include "foundation/User.h"

void User::setMEncodedPassword(const QString &value)
{
    std::lock_guard<std::mutex> guard(mEncodedLock);
    mEncodedPasswordText = value;
}

QString User::mEncodedPassword() const
{
    std::lock_guard<std::mutex> guard(mEncodedLock);
    return mEncodedPasswordText;
}

void User::setMEncodedKey(const QString &value)
{
    std::lock_guard<std::mutex> guard(mEncodedLock);
    mEncodedKeyText = value;
}

QString User::mEncodedKey() const
{
    std::lock_guard<std::mutex> guard(mEncodedLock);
    return mEncodedKeyText;
}
