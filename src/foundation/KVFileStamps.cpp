#include "foundation/KVFileStamps.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr char kHeader[] = "stamps 1 ";

// FNV-1a, 64 bits: enough to tell the lists of one session apart.
quint64 listHash(const QByteArray &bytes)
{
    quint64 h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= uchar(c);
        h *= 1099511628211ull;
    }
    return h;
}

template <typename T>
bool number(const char *&at, const char *end, T *value, int base = 10)
{
    const std::from_chars_result r = std::from_chars(at, end, *value, base);
    if (r.ec != std::errc() || r.ptr == at)
        return false;
    at = r.ptr;
    return true;
}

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

QByteArray KVFileStamps::text(const QByteArray &listBytes, const std::vector<std::optional<Stamp>> &stamps)
{
    std::string out = kHeader;
    char digits[32];
    const auto add = [&](auto value, int base = 10) {
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, base);
        out.append(digits, size_t(r.ptr - digits));
    };
    add(listHash(listBytes), 16);
    out.reserve(out.size() + stamps.size() * 40);
    for (const std::optional<Stamp> &s : stamps) {
        out += '\n';
        if (!s) {
            out += '-';
            continue;
        }
        add(s->mode, 8);
        out += ' ';
        add(s->uid);
        out += ' ';
        add(s->mtimeSeconds);
        out += ' ';
        add(s->mtimeNanoseconds);
        out += ' ';
        add(s->size);
    }
    out += '\n';
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::vector<std::optional<KVFileStamps::Stamp>> KVFileStamps::parse(const QByteArray &listBytes,
                                                                   const QByteArray &companion)
{
    std::vector<std::optional<Stamp>> stamps;
    const char *at = companion.constData();
    const char *end = at + companion.size();
    const qsizetype headerSize = qsizetype(sizeof kHeader - 1);
    if (companion.size() < headerSize || !companion.startsWith(kHeader))
        return {};
    at += headerSize;
    quint64 hash = 0;
    if (!number(at, end, &hash, 16) || hash != listHash(listBytes))
        return {};
    // The list's lines: a newline after the last one ends it, it starts
    // no further line.
    const qsizetype lines = qsizetype(std::count(listBytes.cbegin(), listBytes.cend(), '\n'))
                            + (listBytes.endsWith('\n') ? 0 : 1);
    stamps.reserve(size_t(lines));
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
        if (!number(at, end, &s.mode, 8) || !blank(at, end) || !number(at, end, &s.uid) || !blank(at, end)
            || !number(at, end, &s.mtimeSeconds) || !blank(at, end) || !number(at, end, &s.mtimeNanoseconds)
            || !blank(at, end) || !number(at, end, &s.size) || s.mtimeNanoseconds >= 1000000000u)
            return {};
        stamps.push_back(s);
    }
    if (at != end || qsizetype(stamps.size()) != lines)
        return {};
    return stamps;
}
