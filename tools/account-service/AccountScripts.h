#pragma once

#include "AccountFixtures.h"
#include "HttpMessage.h"

#include <QHash>
#include <QString>

// The web calls the applications make, answered from the fixture accounts.
// Routing is by path alone, so one service stands for every web host.
class AccountScripts
{
public:
    explicit AccountScripts(AccountFixtures *fixtures);

    // "127.0.0.1:port" of the two listeners; fixture values "@HTTPS@" and
    // "@HTTP@" become them, so the login reply names this service.
    void setHosts(const QString &https, const QString &http);

    HttpReply handle(const HttpRequest &request);

private:
    int checkedAccount(const HttpRequest &r, const QString &userKey, const QString &passwordKey,
                       const QString &brand = QString()) const;
    QString expand(const QString &value) const;

    // account details, e-mail look-up, encryption set-up, tokens, version, reports
    HttpReply accountDetails(const HttpRequest &r, const QString &brand);
    HttpReply emailLookup(const HttpRequest &r, const QString &brand);
    HttpReply odxCall(const HttpRequest &r, const QByteArray &name);
    HttpReply syncCall(const HttpRequest &r, const QByteArray &name);
    HttpReply desktopToken(const HttpRequest &r);
    HttpReply autoLogin(const HttpRequest &r);
    HttpReply versionCheck(const HttpRequest &r);

    // web scripts of rsync accounts
    HttpReply rsyncListing(const HttpRequest &r);
    HttpReply rsyncDelete(const HttpRequest &r);
    HttpReply rsyncFolderSize(const HttpRequest &r);
    HttpReply rsyncSnapshots(const HttpRequest &r, bool enable);

    AccountFixtures *mFixtures;
    QString mHttpsHost;
    QString mHttpHost;
    QHash<QString, QString> mTokens; // token -> user
};
