/*
 * Wraps the C library's POSIX regular expressions for QString. The constructor compiles the
 * pattern once; each match method turns its text into UTF-8 and runs the compiled form over it.
 * Substrings are cut from those same bytes, because the offsets count bytes and not characters.
 * Compiling and matching both happen while a KVUtf8Locale object is alive.
 */
#include "foundation/SVRegExpMatcher.h"

#include "platform/KVUtf8Locale.h"

#include <vector>

SVRegExpException::SVRegExpException(const QString &reason)
    : std::runtime_error(reason.toStdString())
{
}

SVRegExpMatcher::SVRegExpMatcher(const QString &pattern, int options)
    : mOptions(options)
{
    KVUtf8Locale utf8;
    const QByteArray p = pattern.toUtf8();
    const int rc = regcomp(&preg, p.constData(), options | REG_EXTENDED | REG_ICASE);
    if (rc != 0) {
        char message[256];
        regerror(rc, &preg, message, sizeof message);
        // Throwing from the constructor means the destructor does not run, so regfree() is not
        // called on a pattern that failed to compile.
        throw SVRegExpException(QStringLiteral("Could not compile SVRegExp \"%1\": %2")
                                    .arg(pattern, QString::fromLocal8Bit(message)));
    }
}

SVRegExpMatcher::~SVRegExpMatcher()
{
    regfree(&preg);
}

std::unique_ptr<SVRegExpMatcher> SVRegExpMatcher::regexWithPattern(const QString &pattern)
{
    return std::make_unique<SVRegExpMatcher>(pattern, 0);
}

std::unique_ptr<SVRegExpMatcher> SVRegExpMatcher::regexWithPattern(const QString &pattern, int options)
{
    return std::make_unique<SVRegExpMatcher>(pattern, options);
}

const QString &SVRegExpMatcher::null()
{
    static const QString empty = QStringLiteral("");
    return empty;
}

bool SVRegExpMatcher::matchesString(const QString &text) const
{
    KVUtf8Locale utf8;
    const QByteArray t = text.toUtf8();
    // Asks only for yes or no and wants no offsets, so it also works with REG_NOSUB.
    return regexec(&preg, t.constData(), 0, nullptr, 0) == 0;
}

namespace {

// Runs the expression and gives the match offsets, or nothing. Offsets of -1
// mark a group that took no part.
std::optional<std::vector<regmatch_t>> run(const regex_t &preg, int options, const QByteArray &t)
{
    if (options & REG_NOSUB) {
        // Compiled without groups: nothing is recorded to hand out.
        return std::nullopt;
    }
    // Slot 0 is the whole match and the rest are the groups: "(a)|(b)" needs three slots, and on
    // "b" slot 1 stays at -1.
    std::vector<regmatch_t> m(preg.re_nsub + 1, regmatch_t{-1, -1});
    KVUtf8Locale utf8;
    if (regexec(&preg, t.constData(), m.size(), m.data(), 0) != 0)
        return std::nullopt;
    return m;
}

} // namespace

std::optional<QString> SVRegExpMatcher::matchedSubstringOfString(const QString &text) const
{
    const QByteArray t = text.toUtf8();
    const auto m = run(preg, mOptions, t);
    if (!m)
        return std::nullopt;
    const regmatch_t &whole = (*m)[0];
    return QString::fromUtf8(t.constData() + whole.rm_so, whole.rm_eo - whole.rm_so);
}

std::optional<QStringList> SVRegExpMatcher::capturedSubstringsOfString(const QString &text) const
{
    const QByteArray t = text.toUtf8();
    const auto m = run(preg, mOptions, t);
    if (!m)
        return std::nullopt;
    QStringList out;
    for (const regmatch_t &g : *m) {
        // The empty text keeps list positions equal to group numbers: "(a)|(b)" on "b" gives "b",
        // "", "b".
        if (g.rm_so < 0)
            out << null();
        else
            out << QString::fromUtf8(t.constData() + g.rm_so, g.rm_eo - g.rm_so);
    }
    return out;
}
