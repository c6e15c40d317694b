#pragma once

#include <clocale>

// Makes the calling thread use a UTF-8 character-type locale for as long as
// the object lives, whatever the process locale is. The C library's pattern
// matchers (fnmatch, regcomp, regexec) then treat our UTF-8 text as
// characters: "?" and "." take one character, not one byte, and case folding
// covers letters beyond ASCII. Collation stays that of the "C" locale, so
// ranges in brackets go by code point.
class KVUtf8Locale
{
public:
    KVUtf8Locale();
    ~KVUtf8Locale();
    KVUtf8Locale(const KVUtf8Locale &) = delete;
    KVUtf8Locale &operator=(const KVUtf8Locale &) = delete;

    // Whether the UTF-8 locale could be made; when not, the thread keeps its
    // own locale.
    bool isActive() const { return mPrevious != nullptr; }

private:
    locale_t mPrevious = nullptr;
};
