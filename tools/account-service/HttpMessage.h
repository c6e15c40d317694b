#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP/1.1 request as the service received it, and the reply it sends.
struct HttpRequest
{
    QString scheme;      // "https" or "http"
    QByteArray method;   // as sent
    QByteArray target;   // request target as sent, query included
    QByteArray path;     // target up to "?", still percent-encoded
    QByteArray query;    // after "?", raw
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    // Query fields for GET, form fields of the body for other methods with a
    // form content type; decoded.
    QList<QPair<QString, QString>> fields() const;
    QString field(const QString &name) const;
    bool hasField(const QString &name) const;
};

struct HttpReply
{
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    static HttpReply text(const QString &text, int status = 200);
    static HttpReply xml(const QString &text);
    static HttpReply json(const QByteArray &data);
    QByteArray serialized() const;
};

// Reads one request from the bytes of a connection.
class HttpRequestParser
{
public:
    enum State { NeedMore, Done, Bad };

    State feed(const QByteArray &bytes);
    HttpRequest request() const { return mRequest; }
    QString error() const { return mError; }

private:
    State fail(const QString &why);

    QByteArray mBuffer;
    bool mHaveHead = false;
    qsizetype mBodyLength = 0;
    HttpRequest mRequest;
    QString mError;
};

// "a=b&c=d" with percent escapes and "+" for a blank, as forms and queries
// are written.
QList<QPair<QString, QString>> decodeFormFields(const QByteArray &encoded);
// The form text with the values of its credential fields (passwords, private
// keys, tokens) replaced by "***"; every other field stays as sent.
QByteArray maskedFormFields(const QByteArray &encoded);
QString decodeFormValue(const QByteArray &encoded);
QByteArray reasonPhrase(int status);
