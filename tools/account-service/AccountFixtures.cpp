/*
 * Keeps a JSON file of accounts in memory: load() splits it into the root object and a list of
 * accounts, and the lookups hand out indexes into that list. A change takes three steps: copy the
 * account out, put it back with setAccount(), then call save(). Indexes hold until the next
 * load().
 */
#include "AccountFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

bool AccountFixtures::load(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, pe.errorString());
        return false;
    }
    // Nothing is replaced until parsing has succeeded, so a failed load keeps the earlier
    // accounts.
    mPath = path;
    mRoot = doc.object();
    mAccounts.clear();
    for (const QJsonValue &v : mRoot.value("accounts").toArray())
        mAccounts.append(v.toObject());
    return true;
}

// Puts the current list over "accounts" in a copy of the root, so other keys such as
// "latestVersions" survive. QSaveFile replaces the old file only on commit.
bool AccountFixtures::save() const
{
    QJsonObject root = mRoot;
    QJsonArray accounts;
    for (const QJsonObject &a : mAccounts)
        accounts.append(a);
    root.insert("accounts", accounts);
    QSaveFile f(mPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(root).toJson());
    return f.commit();
}

// No brand asked for, or none on the account, matches anything.
static bool brandMatches(const QJsonObject &a, const QString &brand)
{
    if (brand.isEmpty())
        return true;
    const QString own = a.value("brand").toString();
    return own.isEmpty() || own == brand;
}

int AccountFixtures::find(const QString &user, const QString &brand) const
{
    if (user.isEmpty())
        return -1;
    for (int i = 0; i < mAccounts.size(); ++i)
        if (mAccounts[i].value("user").toString() == user && brandMatches(mAccounts[i], brand))
            return i;
    return -1;
}

// An empty address finds nothing; otherwise accounts without an e-mail would match.
QList<int> AccountFixtures::withEmail(const QString &email, const QString &brand) const
{
    QList<int> out;
    for (int i = 0; i < mAccounts.size(); ++i)
        if (!email.isEmpty()
            && mAccounts[i].value("email").toString().compare(email, Qt::CaseInsensitive) == 0
            && brandMatches(mAccounts[i], brand))
            out.append(i);
    return out;
}

void AccountFixtures::setAccount(int index, const QJsonObject &account)
{
    if (index >= 0 && index < mAccounts.size())
        mAccounts[index] = account;
}

QString AccountFixtures::latestVersion(const QString &application) const
{
    return mRoot.value("latestVersions").toObject().value(application).toString();
}
