/*
 * Cuts one line of listing output into key and value pairs and hands each to a DataHandler.
 * ParseLineStr clears the record and chooses by the first character: "<" goes to the attribute
 * parser, which takes its token bounds from LocateNextDataLocation, and "[" to the flat parser,
 * which names its pieces by the column list of the type number. Values are passed as views into
 * the caller's line, except attribute values holding "&", which are decoded into a string first.
 * The shared state is the column lists and the key list made from them, filled on first use and
 * unchanged afterwards.
 */
#include "foundation/SVSYNCParser.h"

#include "foundation/DataHandler.h"

#include <array>

namespace {

// The index is the type number, and the order of names in a list is the order of the brackets in a
// flat line, so moving a name changes how lines are read. Types 0 and 7 share one list. A further
// list needs the array size and the range test in HeadderForType raised with it.
const std::array<QStringList, 10> &columnLists()
{
    // Built once, on first use, and kept until exit; the initialisation of a
    // function-local static is safe against two first callers at once.
    static const std::array<QStringList, 10> lists = [] {
        const QStringList transfer = {
            QStringLiteral("offset"),      QStringLiteral("size"),     QStringLiteral("tottrf_sz"),
            QStringLiteral("tot_sz"),      QStringLiteral("cum_size"), QStringLiteral("per"),
            QStringLiteral("rate_trf"),    QStringLiteral("remain_time"),
            QStringLiteral("trf_type"),    QStringLiteral("fname")};
        return std::array<QStringList, 10>{
            transfer,                                                           // 0 sFileTransfer
            QStringList{QStringLiteral("mod_time"), QStringLiteral("size"),     // 1 sSearch
                        QStringLiteral("file_ver"), QStringLiteral("in_trash"),
                        QStringLiteral("fname")},
            QStringList{QStringLiteral("perm"), QStringLiteral("size"),         // 2 sRemoteList
                        QStringLiteral("file_ver"), QStringLiteral("mod_time"),
                        QStringLiteral("fname")},
            QStringList{QStringLiteral("mod_time"), QStringLiteral("size"),     // 3 sVersionsList
                        QStringLiteral("ver")},
            QStringList{QStringLiteral("op"), QStringLiteral("fname")},         // 4 sDeletionList
            QStringList{QStringLiteral("quota_used"),                           // 5 sQuotaInfo
                        QStringLiteral("files_count")},
            QStringList{QStringLiteral("folder_size"),                          // 6 sFolderSizeInfo
                        QStringLiteral("files_count")},
            transfer,                                                           // 7 sFileTransfer_old
            QStringList{QStringLiteral("mod_time"), QStringLiteral("size"),     // 8 sListing
                        QStringLiteral("file_ver"), QStringLiteral("in_trash"),
                        QStringLiteral("fname"), QStringLiteral("index"),
                        QStringLiteral("fnameOld")},
            QStringList{QStringLiteral("perm"), QStringLiteral("size"),         // 9 sSearchOld
                        QStringLiteral("mod_time"), QStringLiteral("fname")},
        };
    }();
    return lists;
}

// The first c in s at or behind from, or -1: a plain loop, which for the
// short pieces of a line beats the general search.
qsizetype indexOfChar(QStringView s, char16_t c, qsizetype from = 0)
{
    const char16_t *p = s.utf16();
    for (qsizetype i = from, n = s.size(); i < n; ++i)
        if (p[i] == c)
            return i;
    return -1;
}

// The keys of the column lists, which are also the attribute names of the
// utility's lines: handed over as these strings, not as a fresh copy each.
const QString *knownKey(QStringView key)
{
    // Made by running through the column lists and taking a name on its first appearance, so
    // "size" stands here once. The list does not change afterwards, which is why knownKey can hand
    // out pointers into it that stay valid for later calls.
    static const QStringList keys = [] {
        QStringList all;
        for (const QStringList &list : columnLists())
            for (const QString &k : list)
                if (!all.contains(k))
                    all << k;
        return all;
    }();
    if (key.isEmpty())
        return nullptr;
    for (const QString &k : keys)
        if (k.size() == key.size() && k.front() == key.front() && k == key)
            return &k;
    return nullptr;
}

bool isDecimal(QChar c) { return c >= u'0' && c <= u'9'; }

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Reads "&#NNN;" or "&#xHH;" at position i (which holds the "&"). On success
// stores the code point and the index behind the ";". Code points that no
// text may hold (0, surrogates, above U+10FFFF) do not count as read.
bool readCharacterReference(QStringView s, qsizetype i, char32_t *code, qsizetype *after)
{
    const qsizetype n = s.size();
    qsizetype j = i + 2;
    const bool hex = j < n && s[j] == u'x';
    if (hex)
        ++j;
    const qsizetype digitsStart = j;
    char32_t value = 0;
    for (; j < n; ++j) {
        const int d = hex ? hexValue(s[j]) : (isDecimal(s[j]) ? s[j].unicode() - u'0' : -1);
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + char32_t(d);
        // Tested after each digit, so value is at most 0x10FFFF before the next multiplication and
        // its 32 bits cannot overflow, however long the run of digits.
        if (value > 0x10FFFF)
            return false;
    }
    if (j == digitsStart || j >= n || s[j] != u';')
        return false;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *code = value;
    *after = j + 1;
    return true;
}

} // namespace

const QStringList *SVSYNCParser::HeadderForType(int type)
{
    if (type < 0 || type > 9)
        return nullptr;
    return &columnLists()[size_t(type)];
}

// Works by position, without checking that the quotes are there. For size="12" plus its closing
// blank the token has 10 characters and "=" is at 4, so the value has 10 - 4 - 4 = 2 characters
// and starts at 6. On -1 neither output is touched.
int SVSYNCParser::ExtractData(QStringView token, QString *key, QString *data)
{
    const qsizetype eq = token.indexOf(QChar(u'='));
    if (eq < 0)
        return -1;
    // key, "=", opening quote, value, closing quote, one closing character.
    const qsizetype valueLength = token.size() - eq - 4;
    if (valueLength < 0)
        return -1;
    *key = token.left(eq).toString();
    *data = token.mid(eq + 2, valueLength).toString();
    return 0;
}

// In <item size="12"/> (17 characters) position 0 gives 6, behind the blank that ends the element
// name. Position 6 jumps over the quoted value and gives 16, behind the "/", so the token carries
// "/" as its closing character. Position 16 holds ">" and gives 0, the end of the element. Blanks
// and "/>" inside quotes do not end a token.
qsizetype SVSYNCParser::LocateNextDataLocation(QStringView line, qsizetype position)
{
    const qsizetype n = line.size();
    if (position < 0 || position >= n)
        return -1;
    const QChar first = line[position];
    if (first == u'>' || (first == u'/' && position + 1 < n && line[position + 1] == u'>'))
        return 0;
    for (qsizetype i = position; i < n; ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            // Nothing inside quotes ends a token: on to the closing quote.
            i = indexOfChar(line, u'"', i + 1);
            if (i < 0)
                break;
        } else if (c == u' ') {
            return i + 1;
        } else if (c == u'/' && i + 1 < n && line[i + 1] == u'>') {
            return i + 1;
        }
    }
    return n + 1;
}

// Frame lines start with the XML declaration or "<tree", or end with "/tree>"; they are turned
// away before the handler is touched. The record is not cleared on this path, unlike in
// ParseLineStr.
int SVSYNCParser::xmlWebParseStringData(const QString &line, DataHandler &handler)
{
    if (line.startsWith(QLatin1String("<?xml")) || line.startsWith(QLatin1String("<tree"))
        || line.endsWith(QLatin1String("/tree>")))
        return -2;
    return xmlParseStringData(line, handler);
}

int SVSYNCParser::xmlParseStringData(const QString &line, DataHandler &handler)
{
    return xmlParseStringData(QStringView(line), handler);
}

int SVSYNCParser::xmlParseStringData(QStringView view, DataHandler &handler)
{
    const qsizetype n = view.size();
    qsizetype position = 0;
    QString keyText;
    for (;;) {
        const qsizetype next = LocateNextDataLocation(view, position);
        if (next == 0 || next == -1)
            break;
        // An unfinished token, with no closing character or an open quote, gives n + 1 and is
        // passed over; the next call then answers -1 and ends the loop. The element name has no
        // "=" and drops out at the length test.
        if (next <= n) {
            // As ExtractData splits a token, without copying a known key.
            const QStringView token = view.mid(position, next - position);
            const qsizetype eq = indexOfChar(token, u'=');
            const qsizetype valueLength = eq < 0 ? -1 : token.size() - eq - 4;
            if (valueLength >= 0) {
                const QStringView key = token.left(eq);
                const QString *known = knownKey(key);
                if (!known)
                    keyText = key.toString();
                const QStringView value = token.mid(eq + 2, valueLength);
                const QString &keyString = known ? *known : keyText;
                // Decoding needs a string of its own, so it is done just for values with an "&".
                // The view in the other branch points into the caller's line and is good only as
                // long as that text lives.
                if (indexOfChar(value, u'&') >= 0)
                    handler.Data(stringByDecodingXMLEntities(value.toString()), keyString);
                else
                    handler.DataView(value, keyString);
            }
        }
        position = next;
    }
    return 0;
}

int SVSYNCParser::FlatParseStringData(const QString &line, DataHandler &handler,
                                      const QStringList *columns)
{
    return FlatParseStringData(QStringView(line), handler, columns);
}

// With the columns op and fname, "[D][a]b]" is found as the pieces "[D" and "[a". The first gives
// "D"; the last starts behind its "[" and runs to the closing "]" of the line, giving "a]b".
// Values are passed as written, with no entity decoding, and just the last column can hold a "]".
int SVSYNCParser::FlatParseStringData(QStringView view, DataHandler &handler, const QStringList *columns)
{
    if (!columns || columns->isEmpty())
        return -1;
    const qsizetype n = view.size();
    const qsizetype count = columns->size();

    // Non-empty pieces between "]"; only where each of the first count
    // pieces starts and ends is needed.
    constexpr qsizetype kMaxColumns = 16;
    if (count > kMaxColumns)
        return -1;
    qsizetype starts[kMaxColumns];
    qsizetype ends[kMaxColumns];
    qsizetype found = 0;
    for (qsizetype pos = 0; pos < n && found < count;) {
        if (view[pos] == u']') {
            ++pos;
            continue;
        }
        qsizetype end = view.indexOf(QChar(u']'), pos);
        if (end < 0)
            end = n;
        starts[found] = pos;
        ends[found] = end;
        ++found;
        pos = end + 1;
    }
    // Tested before the first value is handed over, so a short line leaves the handler as it was.
    // An empty column still counts, because its "[" makes the piece non-empty: "[][a]" has the two
    // pieces "[" and "[a".
    if (found < count)
        return -1;

    for (qsizetype c = 0; c < count - 1; ++c) {
        QStringView piece = view.mid(starts[c], ends[c] - starts[c]);
        const qsizetype bracket = piece.indexOf(QChar(u'['));
        if (bracket >= 0)
            piece = piece.mid(bracket + 1);
        handler.DataView(piece, columns->at(c));
    }

    // The last column is the rest of the line as written, less the one "]"
    // that closes it, so a name may hold "[", "]" and "]]" and end in "]".
    const qsizetype last = count - 1;
    qsizetype valueStart = starts[last];
    const qsizetype bracket = view.mid(starts[last], ends[last] - starts[last]).indexOf(QChar(u'['));
    if (bracket >= 0)
        valueStart += bracket + 1;
    const qsizetype valueEnd = view.endsWith(u']') ? n - 1 : n;
    handler.DataView(view.mid(valueStart, valueEnd - valueStart), columns->at(last));
    return 0;
}

int SVSYNCParser::ParseLineStr(const QString &line, DataHandler &handler, int type)
{
    return ParseLineStr(QStringView(line), handler, type);
}

// The record is cleared before the tests, so a refused line leaves it empty rather than holding
// the fields of the line before. The type matters to the flat form alone; a type without a column
// list gives -1 there.
int SVSYNCParser::ParseLineStr(QStringView line, DataHandler &handler, int type)
{
    handler.ClearData();
    if (line.size() < 2)
        return -1;
    const QChar first = line.at(0);
    if (first == u'<')
        return xmlParseStringData(line, handler);
    if (first == u'[')
        return FlatParseStringData(line, handler, HeadderForType(type));
    return -2;
}

// One pass from left to right, and replaced text is not looked at again: "&amp;lt;" becomes "&lt;"
// and not "<". Replacing the entities one kind after another over the whole text would decode such
// a value twice.
QString SVSYNCParser::stringByDecodingXMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    const QStringView s(text);
    const qsizetype n = s.size();
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const qsizetype amp = s.indexOf(u'&', i);
        if (amp < 0) {
            out += s.mid(i);
            break;
        }
        out += s.mid(i, amp - i);
        const QStringView rest = s.mid(amp);
        struct Named { const char16_t *entity; qsizetype length; char16_t replacement; };
        static constexpr Named named[] = {
            {u"&amp;", 5, u'&'}, {u"&apos;", 6, u'\''}, {u"&quot;", 6, u'"'},
            {u"&lt;", 4, u'<'},  {u"&gt;", 4, u'>'},
        };
        bool done = false;
        for (const Named &e : named) {
            if (rest.startsWith(QStringView(e.entity, e.length))) {
                out += QChar(e.replacement);
                i = amp + e.length;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (amp + 1 < n && s[amp + 1] == u'#') {
            char32_t code = 0;
            qsizetype after = 0;
            if (readCharacterReference(s, amp, &code, &after)) {
                if (QChar::requiresSurrogates(code)) {
                    out += QChar(QChar::highSurrogate(code));
                    out += QChar(QChar::lowSurrogate(code));
                } else {
                    out += QChar(char16_t(code));
                }
                i = after;
                continue;
            }
        }
        // Not readable: kept as written, up to and including the next ";".
        const qsizetype semicolon = s.indexOf(u';', amp);
        const qsizetype end = semicolon < 0 ? n : semicolon + 1;
        out += s.mid(amp, end - amp);
        i = end;
    }
    return out;
}
