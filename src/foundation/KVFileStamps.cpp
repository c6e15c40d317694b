/*
 * Writes and reads a companion text that holds one stamp, or a dash for none, for each line of a
 * list. text() puts a hash of the list's bytes into the header; parse() and parseFast() share
 * readCompanion(), which gives the stamps only when header, hash, fields and number of lines all
 * agree. Stamps are matched to lines by position alone, so the caller must give text() one entry
 * per line, in the list's order.
 */
#include "foundation/KVFileStamps.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr char kHeader[] = "stamps 1 ";

// FNV-1a, 64 bits: enough to tell the lists of one session apart.
quint64 listHash(const QByteArray &bytes)
{
    quint64 h = 14695981039346656037ull;
    const uchar *at = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *const end = at + bytes.size();
    // Four bytes a round, mixed in one after the other, give the same hash as byte by byte; the
    // loop below takes the last 0 to 3.
    for (; end - at >= 4; at += 4) {
        h = (h ^ at[0]) * 1099511628211ull;
        h = (h ^ at[1]) * 1099511628211ull;
        h = (h ^ at[2]) * 1099511628211ull;
        h = (h ^ at[3]) * 1099511628211ull;
    }
    for (; at != end; ++at)
        h = (h ^ *at) * 1099511628211ull;
    return h;
}

// Moves at past the number only on success. from_chars skips no blanks, takes no plus sign and
// fails on a value too large for T.
template <typename T>
bool number(const char *&at, const char *end, T *value, int base = 10)
{
    const std::from_chars_result r = std::from_chars(at, end, *value, base);
    if (r.ec != std::errc() || r.ptr == at)
        return false;
    at = r.ptr;
    return true;
}

// Takes exactly one space; a second one makes the number after it fail.
bool blank(const char *&at, const char *end)
{
    if (at == end || *at != ' ')
        return false;
    ++at;
    return true;
}

} // namespace

QString KVFileStamps::pathFor(const QString &listPath)
{
    return listPath + QStringLiteral(".stamps");
}

namespace {

// Returns the end of the digits and writes no zero byte after them. 420 gathers 4, 4, 6 from the
// lowest digit up and is written backwards as 644; the do loop gives 0 its one digit.
char *octal(char *at, quint32 value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + (value & 7u));
        value >>= 3;
    } while (value);
    while (n)
        *at++ = digits[--n];
    return at;
}

template <typename T>
char *decimal(char *at, T value)
{
    // A 64-bit value takes at most 20 characters, sign included, so 24 bytes are enough and the
    // error code need not be looked at.
    return std::to_chars(at, at + 24, value).ptr;
}

} // namespace

QByteArray KVFileStamps::text(const QByteArray &listBytes, const std::vector<std::optional<Stamp>> &stamps)
{
    // Written in place: a line takes at most 1 + 11 + 1 + 10 + 1 + 20 + 1 +
    // 10 + 1 + 20 bytes.
    constexpr qsizetype kLineRoom = 80;
    // sizeof counts the closing zero byte, which does not belong in the text.
    const qsizetype headerSize = qsizetype(sizeof kHeader - 1);
    // Before its last field a line has used at most 56 bytes, so the 24 that decimal() may use end
    // exactly at the line's 80. The buffer starts uninitialized, and truncate() cuts off what was
    // not written.
    QByteArray out(headerSize + 16 + qsizetype(stamps.size()) * kLineRoom + 1, Qt::Uninitialized);
    char *const begin = out.data();
    char *at = begin;
    std::memcpy(at, kHeader, size_t(headerSize));
    at += headerSize;
    at = std::to_chars(at, at + 16, listHash(listBytes), 16).ptr;
    for (const std::optional<Stamp> &s : stamps) {
        *at++ = '\n';
        if (!s) {
            *at++ = '-';
            continue;
        }
        at = octal(at, s->mode);
        *at++ = ' ';
        at = decimal(at, s->uid);
        *at++ = ' ';
        at = decimal(at, s->mtimeSeconds);
        *at++ = ' ';
        at = decimal(at, s->mtimeNanoseconds);
        *at++ = ' ';
        at = decimal(at, s->size);
    }
    *at++ = '\n';
    out.truncate(qsizetype(at - begin));
    return out;
}

namespace {

// The list's number of lines: a newline after the last one ends it, it
// starts no further line.
qsizetype lineCount(const QByteArray &bytes)
{
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    qsizetype newlines = 0;
    while (const void *found = std::memchr(at, '\n', size_t(end - at))) {
        ++newlines;
        at = static_cast<const char *>(found) + 1;
    }
    // "a\nb" and "a\nb\n" both count 2 lines; an empty list counts 1.
    return newlines + (bytes.endsWith('\n') ? 0 : 1);
}

// An unsigned number of at most max in base 8 or 10, as std::from_chars
// reads it: at least one digit, none past max.
template <unsigned Base>
bool digits(const char *&at, const char *end, quint64 max, quint64 *value)
{
    // Comparing with max / Base before multiplying keeps v from wrapping. For max 4294967295 in
    // base 10 the cutoff is 429496729 and the last digit 5, so 4294967295 is read and 4294967296
    // fails.
    const quint64 cutoff = max / Base;
    const unsigned lastDigit = unsigned(max % Base);
    quint64 v = 0;
    const char *p = at;
    for (; p != end; ++p) {
        // A character below '0' wraps to a large unsigned number, so the one comparison below
        // stops at any character that is no digit.
        const unsigned d = unsigned(uchar(*p)) - unsigned('0');
        if (d >= Base)
            break;
        if (v >= cutoff && (v > cutoff || d > lastDigit))
            return false;
        v = v * Base + d;
    }
    if (p == at)
        return false;
    at = p;
    *value = v;
    return true;
}

template <unsigned Base, typename T>
bool unsignedField(const char *&at, const char *end, T *value)
{
    quint64 v = 0;
    // The limit is the largest value of T, so the cast below loses nothing.
    if (!digits<Base>(at, end, std::numeric_limits<T>::max(), &v))
        return false;
    *value = T(v);
    return true;
}

bool signedField(const char *&at, const char *end, qint64 *value)
{
    const bool negative = at != end && *at == '-';
    const char *p = at + (negative ? 1 : 0);
    quint64 v = 0;
    // The negative range reaches one further: 9223372036854775808 is taken only after a minus
    // sign. The unsigned 0 - v below then gives the lowest qint64 without signed overflow.
    if (!digits<10>(p, end, quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0), &v))
        return false;
    at = p;
    *value = negative ? qint64(0 - v) : qint64(v);
    return true;
}

// Both readings of a companion: the plain one reads each number as
// std::from_chars does, the quick one digit by digit (the same results), and
// turns down at once a list too long for the companion to hold.
std::vector<std::optional<KVFileStamps::Stamp>> readCompanion(const QByteArray &listBytes, const QByteArray &companion,
                                                              bool quick)
{
    using Stamp = KVFileStamps::Stamp;
    const char *at = companion.constData();
    const char *const end = at + companion.size();
    const qsizetype headerSize = qsizetype(sizeof kHeader - 1);
    if (companion.size() < headerSize || std::memcmp(at, kHeader, size_t(headerSize)) != 0)
        return {};
    at += headerSize;
    quint64 hash = 0;
    // With another hash the companion was made from other list bytes, and its stamps could fall on
    // the wrong lines.
    if (!number(at, end, &hash, 16) || hash != listHash(listBytes))
        return {};
    const qsizetype lines = lineCount(listBytes);
    // A line takes at least two companion bytes, a newline and a dash: 10 lines cannot fit in 19
    // bytes. Checked before the reserve below, so a long list costs no memory here.
    if (quick && lines > companion.size() / 2)
        return {};
    std::vector<std::optional<Stamp>> stamps;
    stamps.reserve(size_t(lines));
    // A newline opens each stamp's line; the one that ends the text opens none.
    while (at != end && *at == '\n') {
        ++at;
        if (at == end)
            break;
        if (*at == '-') {
            ++at;
            stamps.emplace_back();
            continue;
        }
        Stamp s;
        const bool read =
            quick ? unsignedField<8>(at, end, &s.mode) && blank(at, end) && unsignedField<10>(at, end, &s.uid)
                        && blank(at, end) && signedField(at, end, &s.mtimeSeconds) && blank(at, end)
                        && unsignedField<10>(at, end, &s.mtimeNanoseconds) && blank(at, end)
                        && unsignedField<10>(at, end, &s.size)
                  : number(at, end, &s.mode, 8) && blank(at, end) && number(at, end, &s.uid) && blank(at, end)
                        && number(at, end, &s.mtimeSeconds) && blank(at, end) && number(at, end, &s.mtimeNanoseconds)
                        && blank(at, end) && number(at, end, &s.size);
        // The nanoseconds are a part of one second, so 999999999 is the largest accepted.
        if (!read || s.mtimeNanoseconds >= 1000000000u)
            return {};
        stamps.push_back(s);
    }
    // Text left over after a dash or a size stops the loop early and voids the whole companion, as
    // does a stamp too many or too few.
    if (at != end || qsizetype(stamps.size()) != lines)
        return {};
    return stamps;
}

} // namespace

// An empty result always means failure: even an empty list counts one line, so a matching
// companion gives at least one entry.
std::vector<std::optional<KVFileStamps::Stamp>> KVFileStamps::parse(const QByteArray &listBytes,
                                                                   const QByteArray &companion)
{
    return readCompanion(listBytes, companion, false);
}

std::vector<std::optional<KVFileStamps::Stamp>> KVFileStamps::parseFast(const QByteArray &listBytes,
                                                                       const QByteArray &companion)
{
    return readCompanion(listBytes, companion, true);
}
