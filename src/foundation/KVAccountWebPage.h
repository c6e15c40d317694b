#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

// The account's web pages open signed in through a one-time token: the
// account's name and password go in the body of an HTTPS POST to the account
// host's token address, whose reply "SUCCESS:<token>" names the page.
namespace KVAccountWebPage {

// "https://<host>/qmanager/desktop/getToken".
QString tokenRequestURL(const QString &host);

// "https://<host>/qmanager/desktop/Auto?token=<token>", the token escaped so
// that no reply can change the address; empty for any reply but a success
// with a token.
QUrl signedInPage(const QByteArray &tokenReply, const QString &host);

// The form body of a token request that opens the share page for the items,
// each (is a file, path), every value escaped.
QString shareRequestBody(const QString &userName, const QString &password,
                         const QList<std::pair<bool, QString>> &items);

} // namespace KVAccountWebPage
