#pragma once

#include <QString>

// What the utility remembers of each account ("user@server") between runs:
// the account's folder on the destination drive (the folder that holds the
// computer folders the backups write into), so that the account queries,
// which name paths inside the account, find the files; and a check value of
// the account's encryption key, so that a wrong key is refused.
//
// Kept in a property list in the user's data folder, mode 0600, rewritten
// whole under a lock.
class KvodxAccounts
{
public:
    // The encoded form of a secret: one-way and always the same for the
    // same text. Values passed with --encode are in this form.
    static QString encode(const QString &text);

    // The default key, written plainly ("pvtkey", any case) or encoded.
    static bool isDefaultKey(const QString &value, bool encoded);

    // Reads a secret from a file that only its owner can read: a regular
    // file (not a link) of the user's own with no access for group or others.
    // A final line break is dropped.
    static bool readPrivateFile(const QString &path, QString *text, QString *error);

    static QString registryPath();

    QString accountFolder(const QString &account) const;
    bool setAccountFolder(const QString &account, const QString &folder);

    enum class KeyCheck { Accepted, Mismatch };
    // Compares the key (encoded form; empty for the default key) with the
    // one recorded for the account.
    // With record set, an account without a recorded key records this one.
    KeyCheck checkKey(const QString &account, const QString &encodedKey, bool record);
};
