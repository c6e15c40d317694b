#include "engine/FileTransferData.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void FileTransferData::ClearData()
{
    mPresent = 0;
    mViewed = 0;
}

int FileTransferData::fieldOf(QStringView key)
{
    // The caller has matched the length.
    const auto is = [&key](const char *name) {
        const QChar *k = key.data();
        for (qsizetype i = 0; name[i]; ++i)
            if (k[i].unicode() != char16_t(name[i]))
                return false;
        return true;
    };
    switch (key.size()) {
    case 3:
        return is("per") ? Percentage_ : -1;
    case 4:
        return is("size") ? FileSize_ : -1;
    case 5:
        return is("fname") ? File_ : -1;
    case 6:
        return is("offset") ? OffSet_ : is("tot_sz") ? TotalSize_ : -1;
    case 8:
        return is("cum_size") ? CumalativeSize_ : is("rate_trf") ? TransferRate_ : is("trf_type") ? TransferType_ : -1;
    case 9:
        return is("tottrf_sz") ? TotalTransfer_ : -1;
    case 11:
        return is("remain_time") ? RemainingTime_ : -1;
    default:
        return -1;
    }
}

void FileTransferData::Data(const QString &value, const QString &key)
{
    const int f = fieldOf(key);
    if (f >= 0)
        set(Field(f), value);
}

void FileTransferData::DataView(QStringView value, const QString &key)
{
    const int f = fieldOf(key);
    if (f >= 0)
        copy(f, value);
}

void FileTransferData::copy(int f, QStringView value)
{
    QString &field = mValues[f];
    // Copied into the field's own storage when nobody else holds it and it
    // has room; an empty value is taken as the line gives it.
    if (!value.isEmpty() && !field.isNull() && field.isDetached() && field.capacity() >= value.size()) {
        field.resize(value.size());
        std::memcpy(field.data(), value.data(), size_t(value.size()) * sizeof(QChar));
    } else {
        field = value.toString();
    }
    mViewed &= ~(1u << f);
    mPresent |= 1u << f;
    if (field.isNull())
        mPresent &= ~(1u << f);
}

namespace {

// Letters, digits and "_", the characters of a name or a key.
struct NameCharacters
{
    bool is[128] = {};
    constexpr NameCharacters()
    {
        for (int c = 0; c < 128; ++c)
            is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
};
constexpr NameCharacters kNameCharacters;

inline bool isNameCharacter(char16_t c) { return c < 128 && kNameCharacters.is[c]; }

// The utility's own progress line, key by key, the text before each value.
struct UsualPart
{
    QStringView text;
    int field;
};

// What ends a value in one pass: its closing quote; an entity (the parser's
// to decode) or the line's end stop the pass.
struct ValueStops
{
    bool is[128] = {};
    constexpr ValueStops() { is[int('"')] = is[int('&')] = is[int('\n')] = true; }
};
constexpr ValueStops kValueStops;

inline bool isValueStop(char16_t c) { return c < 128 && kValueStops.is[c]; }

// The first value stop at or behind i, or n: eight characters at a time
// where the text has them.
inline qsizetype nextValueStop(const char16_t *p, qsizetype i, qsizetype n)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(short('"'));
    const __m128i amp = _mm_set1_epi16(short('&'));
    const __m128i lineBreak = _mm_set1_epi16(short('\n'));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, amp)),
                                         _mm_cmpeq_epi16(v, lineBreak));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + (__builtin_ctz(unsigned(mask)) >> 1);
    }
#endif
    for (; i < n; ++i)
        if (isValueStop(p[i]))
            return i;
    return n;
}

} // namespace

bool FileTransferData::takeUsualLineAt(QStringView text, qsizetype from, qsizetype *lineEnd)
{
    static constexpr UsualPart kParts[] = {
        {u"<prog offset=\"", OffSet_},     {u"\" size=\"", FileSize_},
        {u"\" tottrf_sz=\"", TotalTransfer_}, {u"\" tot_sz=\"", TotalSize_},
        {u"\" cum_size=\"", CumalativeSize_}, {u"\" per=\"", Percentage_},
        {u"\" rate_trf=\"", TransferRate_}, {u"\" remain_time=\"", RemainingTime_},
        {u"\" trf_type=\"", TransferType_}, {u"\" fname=\"", File_},
    };
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = from;
    QStringView values[FieldCount_];
    for (const UsualPart &part : kParts) {
        const qsizetype length = part.text.size();
        if (n - i < length || std::memcmp(p + i, part.text.utf16(), size_t(length) * sizeof(char16_t)) != 0)
            return false;
        i += length;
        const qsizetype start = i;
        i = nextValueStop(p, i, n);
        if (i >= n || p[i] != u'"')
            return false;
        values[part.field] = text.sliced(start, i - start);
    }
    // The name's closing quote, "/>", then the line's end.
    if (n - i < 3 || p[i + 1] != u'/' || p[i + 2] != u'>' || (i + 3 < n && p[i + 3] != u'\n'))
        return false;
    for (int f = 0; f < FieldCount_; ++f)
        mViews[f] = values[f];
    mPresent = mViewed = (1u << FieldCount_) - 1;
    *lineEnd = i + 3;
    return true;
}

bool FileTransferData::takeProgressLine(QStringView line)
{
    const char16_t *p = line.utf16();
    const qsizetype n = line.size();
    if (n < 3 || p[0] != u'<' || p[n - 2] != u'/' || p[n - 1] != u'>')
        return false;
    qsizetype usualEnd = 0;
    if (takeUsualLineAt(line, 0, &usualEnd) && usualEnd == n)
        return true;
    // An entity anywhere is the parser's to decode; outside a value an "&"
    // breaks the form anyway.
    if (line.contains(u'&'))
        return false;
    const qsizetype end = n - 2; // where "/>" begins
    qsizetype i = 1;
    while (i < end && isNameCharacter(p[i]))
        ++i;
    if (i == 1)
        return false;
    ClearData();
    while (i < end) {
        // " key="value"", the value up to the next quote.
        if (p[i] != u' ')
            return false;
        const qsizetype keyStart = ++i;
        while (i < end && isNameCharacter(p[i]))
            ++i;
        if (i == keyStart || i + 1 >= end || p[i] != u'=' || p[i + 1] != u'"')
            return false;
        const qsizetype keyEnd = i;
        const qsizetype valueStart = i + 2;
        // Values are short: a plain scan beats a call.
        qsizetype j = valueStart;
        while (j < end && p[j] != u'"')
            ++j;
        if (j >= end)
            return false;
        const int f = fieldOf(line.sliced(keyStart, keyEnd - keyStart));
        if (f >= 0)
            take(f, line.sliced(valueStart, j - valueStart));
        i = j + 1;
    }
    return true;
}
