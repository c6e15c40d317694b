/*
 * Turns the raw bytes of a connection into one request, and a reply back into bytes. feed is
 * called with each chunk until it returns Done or Bad; it parses the head once, when its blank
 * line has arrived, and then waits for the announced body length. Queries and form bodies stay
 * encoded in the request and are decoded anew on each field look-up, by helpers that the masking
 * for the log shares.
 */
#include "HttpMessage.h"


namespace {
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 64 * 1024 * 1024;
} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Query fields come first whatever the method, so POST /x?user=a with a form body user=b makes
// field("user") return "a".
QList<QPair<QString, QString>> HttpRequest::fields() const
{
    QList<QPair<QString, QString>> out = decodeFormFields(query);
    if (method != "GET" && header("Content-Type").toLower().startsWith("application/x-www-form-urlencoded"))
        out += decodeFormFields(body);
    return out;
}

QString HttpRequest::field(const QString &name) const
{
    for (const auto &f : fields())
        if (f.first == name)
            return f.second;
    return {};
}

// Tells a missing field from one sent empty; field returns an empty string for both.
bool HttpRequest::hasField(const QString &name) const
{
    for (const auto &f : fields())
        if (f.first == name)
            return true;
    return false;
}

HttpReply HttpReply::text(const QString &text, int status)
{
    HttpReply r;
    r.status = status;
    r.body = text.toUtf8();
    return r;
}

HttpReply HttpReply::xml(const QString &text)
{
    HttpReply r;
    r.contentType = "text/xml; charset=utf-8";
    r.body = text.toUtf8();
    return r;
}

HttpReply HttpReply::json(const QByteArray &data)
{
    HttpReply r;
    r.contentType = "application/json";
    r.body = data;
    return r;
}

QByteArray HttpReply::serialized() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &h : extraHeaders)
        out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

HttpRequestParser::State HttpRequestParser::fail(const QString &why)
{
    mError = why;
    return Bad;
}

HttpRequestParser::State HttpRequestParser::feed(const QByteArray &bytes)
{
    mBuffer += bytes;
    if (!mHaveHead) {
        const qsizetype end = mBuffer.indexOf("\r\n\r\n");
        if (end < 0)
            return mBuffer.size() > kMaxHead ? fail("request head too long") : NeedMore;
        const QList<QByteArray> lines = mBuffer.left(end).split('\n');
        // Also removes the four bytes of the blank line; what remains is the start of the body,
        // which may have come in the same chunk.
        mBuffer.remove(0, end + 4);
        // "GET /a?b=1 HTTP/1.1" gives method GET, target /a?b=1, path /a and query b=1. Trimming
        // drops the carriage return left by the split; a doubled space would make a fourth piece
        // and fail.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
            return fail("bad request line");
        mRequest.method = first[0];
        mRequest.target = first[1];
        const qsizetype q = mRequest.target.indexOf('?');
        mRequest.path = q < 0 ? mRequest.target : mRequest.target.left(q);
        mRequest.query = q < 0 ? QByteArray() : mRequest.target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return fail("bad header line");
            mRequest.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (!mRequest.header("Transfer-Encoding").isEmpty())
            return fail("chunked bodies are not accepted");
        bool ok = true;
        const QByteArray length = mRequest.header("Content-Length");
        mBodyLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
        // Checked before any body is awaited: text that is no number clears ok, and a missing
        // header has already become 0, which finishes the request with an empty body.
        if (!ok || mBodyLength < 0 || mBodyLength > kMaxBody)
            return fail("bad content length");
        mHaveHead = true;
    }
    if (mBuffer.size() < mBodyLength)
        return NeedMore;
    mRequest.body = mBuffer.left(mBodyLength);
    return Done;
}

QString decodeFormValue(const QByteArray &encoded)
{
    QByteArray v = encoded;
    // Done before the percent decoding, or an escaped plus would become a blank too: "a+b%2Bc"
    // gives "a b+c".
    v.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
}

QList<QPair<QString, QString>> decodeFormFields(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> out;
    // Splits while still encoded, so %26 and %3D inside a value do not separate. Only the first
    // "=" counts: "a=b=c" gives a and "b=c".
    for (const QByteArray &part : encoded.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            out.append({decodeFormValue(part), QString()});
        else
            out.append({decodeFormValue(part.left(eq)), decodeFormValue(part.mid(eq + 1))});
    }
    return out;
}

QByteArray maskedFormFields(const QByteArray &encoded)
{
    static const QStringList kCredentials = {"pwd",    "password",     "passwd", "pass", "pswd",
                                             "pvtkey", "access_token", "token"};
    QList<QByteArray> parts = encoded.split('&');
    for (QByteArray &part : parts) {
        const qsizetype eq = part.indexOf('=');
        // The name is decoded for the comparison only, so "p%77d=x" is recognised as pwd and
        // becomes "p%77d=***".
        if (eq >= 0 && kCredentials.contains(decodeFormValue(part.left(eq)), Qt::CaseInsensitive))
            part = part.left(eq + 1) + "***";
    }
    return parts.join('&');
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A fault rule may name a status not listed here, and the status line still gets a phrase.
    default: return "Status";
    }
}
