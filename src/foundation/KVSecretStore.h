#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Where the remembered password and key live: the desktop's Secret Service
// (the user's keyring), one entry per account and field, under the
// application id of the branding. The main application, the monitor and the
// scheduling daemon all go through here, so they agree on the entries.
//
// The files the programs share keep their form: the login details still
// carry "KavrinPassword", "Password" and "pvtkey" in the scrambled form the
// readers expect, but only in memory; on disk those fields are left out while
// the keyring holds them. Where no Secret Service answers (no session bus, a
// service that fails or does not reply in time) the program says so once and
// keeps the fields in the owner-only file, as before. A session bus that goes
// away while the program runs is the same: the program goes on, says so once,
// and writes what it keeps from then on into the files.
//
// The service is asked from a thread of its own; each call waits for the
// reply, without running the caller's events, for at most the
// "SecretServiceReply" delay (a reply takes a few milliseconds); after a
// failure the service is not asked again in this process.
class KVSecretStore
{
public:
    // The fields of the login details that hold a secret.
    static const QStringList &detailFields();

    // The details as the file keeps them: without the secret fields when the
    // keyring took them, unchanged otherwise. A secret field missing from the
    // details is removed from the keyring too.
    static QVariantMap detailsForFile(const QVariantMap &details);

    // The details read from a file, the secret fields filled in from the
    // keyring. Fields the file still holds (written by an older build or by a
    // run without the service) win and are moved into the keyring; *rewrite
    // (when given) then says the file should be written again through
    // detailsForFile().
    static QVariantMap detailsFromFile(const QVariantMap &stored, bool *rewrite = nullptr);

    // Reads a file of login details, moving secrets it still holds into the
    // keyring (the file is rewritten, owner only, without them).
    static QVariantMap readDetailsFile(const QString &path);

    // One field of the details, scrambled as the details keep it: the
    // details' own value when they hold the field, else the keyring's entry
    // for the details' account; "" when neither has it.
    static QString field(const QVariantMap &details, const QString &field);

    // The entry name of one field of one account ("account/field").
    static QString nameFor(const QString &account, const QString &field);

    // One secret by name. read(): nullopt when the service is not there or
    // holds nothing under the name. write()/remove(): false when the service
    // did not take the change.
    static std::optional<QString> read(const QString &name);
    static bool write(const QString &name, const QString &value);
    static bool remove(const QString &name);

    // Every field the programs keep for an account: the login details' ones,
    // the account's private key and the uploader's copy of it, and the
    // password of the account's scheduled backups.
    static const QStringList &accountFields();

    // Removes every entry of each account (the uninstaller's part). Asks
    // nothing, and says nothing, when no Secret Service is on the session
    // bus; false when the service answered but did not take every removal.
    static bool removeAccounts(const QStringList &accounts);

    // True while the Secret Service answers (asked at most once per process
    // when it does not).
    static bool available();

    // Where the one line about a missing service goes besides standard error:
    // each program's trace log.
    static void setTrace(std::function<void(const QString &)> trace);

    // Tests: forget what was learnt about the service.
    static void resetForTests();
};
