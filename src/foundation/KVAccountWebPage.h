#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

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

} // namespace KVAccountWebPage
