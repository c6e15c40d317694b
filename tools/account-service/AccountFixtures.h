#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The fixture accounts the service answers from: a JSON file
//
//   { "latestVersions": { "KavrinWanderlyMac": "1.2" },
//     "accounts": [ { "user": "alice", "password": "...", "brand": "kavrin",
//                     "email": "alice@example.test", "details": { ... },
//                     "tree": "/path/of/the/account/folder", ... } ] }
//
// Changes made by web calls (encryption set-up, snapshot switch) are written
// back to the same file, whole, so that a later run and the other stand-ins
// see them.
class AccountFixtures
{
public:
    bool load(const QString &path, QString *error);
    bool save() const;

    // Index of the account with this user name (and, when given, brand), or -1.
    int find(const QString &user, const QString &brand = QString()) const;
    QList<int> withEmail(const QString &email, const QString &brand) const;
    QJsonObject account(int index) const { return mAccounts.value(index); }
    void setAccount(int index, const QJsonObject &account);
    QString latestVersion(const QString &application) const;

private:
    QString mPath;
    QJsonObject mRoot;
    QList<QJsonObject> mAccounts;
};
