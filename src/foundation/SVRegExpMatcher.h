#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <regex.h>
#include <stdexcept>

// Raised when a pattern does not compile. name() is "SVRegExpMatcher";
// what() carries the reason: the pattern and the library's error text.
class SVRegExpException : public std::runtime_error
{
public:
    explicit SVRegExpException(const QString &reason);
    static const char *name() { return "SVRegExpMatcher"; }
    QString reason() const { return QString::fromUtf8(what()); }
};

// One compiled POSIX regular expression: extended syntax and case-insensitive
// matching always, on the UTF-8 form of the texts (letters beyond ASCII fold
// too, and "." takes one character).
class SVRegExpMatcher
{
public:
    // Compiles the pattern with the extra regcomp() flags in options (for
    // example REG_NOSUB or REG_NEWLINE); throws SVRegExpException when the
    // pattern does not compile.
    SVRegExpMatcher(const QString &pattern, int options = 0);
    ~SVRegExpMatcher();
    SVRegExpMatcher(const SVRegExpMatcher &) = delete;
    SVRegExpMatcher &operator=(const SVRegExpMatcher &) = delete;

    static std::unique_ptr<SVRegExpMatcher> regexWithPattern(const QString &pattern);
    static std::unique_ptr<SVRegExpMatcher> regexWithPattern(const QString &pattern, int options);

    // The one shared empty text given for a group that took no part.
    static const QString &null();

    // Whether the expression matches anywhere in the text.
    bool matchesString(const QString &text) const;
    // The whole first match; no value when there is none, and none from a
    // matcher compiled with REG_NOSUB, which records no positions.
    std::optional<QString> matchedSubstringOfString(const QString &text) const;
    // The whole match, then each group of the expression in order; no value
    // when there is no match.
    std::optional<QStringList> capturedSubstringsOfString(const QString &text) const;

private:
    regex_t preg;
    int mOptions = 0;
};
