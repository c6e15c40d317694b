#include "platform/KVUtf8Locale.h"

#include <locale.h>

namespace {

locale_t utf8Locale()
{
    // Made once and kept for the life of the process; uselocale() needs the
    // object to outlive every thread that uses it.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(nullptr));
        return l;
    }();
    return loc;
}

} // namespace

KVUtf8Locale::KVUtf8Locale()
{
    if (locale_t loc = utf8Locale())
        mPrevious = uselocale(loc);
}

KVUtf8Locale::~KVUtf8Locale()
{
    if (mPrevious)
        uselocale(mPrevious);
}
