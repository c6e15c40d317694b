/*
 * Caches the scroll bar setting in a function-local static.
 */
#include "monitor/monitor/AppleScrollBarVariantHelper.h"

#include "foundation/KVUserDefaults.h"
#include "monitor/monitor/iTunesScroller.h"

namespace {
// Kept apart from the value, so the setting is read once whatever number the lookup gives, even
// the initial -1.
bool gRead = false;
}

int &AppleScrollBarVariantHelper::variant()
{
    static int value = -1;
    return value;
}

int AppleScrollBarVariantHelper::currentVariant()
{
    if (!gRead)
        appleAquaScrollBarVariantChanged();
    return variant();
}

void AppleScrollBarVariantHelper::appleAquaScrollBarVariantChanged()
{
    gRead = true;
    variant() = variantStringToEnum(
        KVUserDefaults::standardUserDefaults().objectForKey(QStringLiteral("AppleScrollBarVariant")).toString());
}
