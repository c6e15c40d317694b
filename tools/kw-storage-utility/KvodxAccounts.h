#pragma once

#include <QString>

// What the utility remembers of each account ("user@server") between runs:
// the account's folder on the destination drive (the folder that holds the
// computer folders the backups write into), so that the account queries,
// which name paths inside the account, find the files; and a check value of
// the account's encryption key, so that a wrong key is refused. The check
// value is a salted PBKDF2 hash ("pbkdf2-sha256:<rounds>:<salt>:<hash>");
// a bare SHA-256 left by older runs is still accepted and replaced. A key
// the slow check admitted is remembered for a few minutes in the user's
// kernel keyring, so that the runs of one session check it only once.
//
// Kept in a property list in the user's data folder, mode 0600, rewritten
// whole under a lock. A file that is there but cannot be read or parsed is
// never taken for an empty one: every operation on it fails with the reason
// and the file is left as it is.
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

    // "" when none is known; "" with the reason in *error (when given) when
    // the accounts file cannot be read.
    QString accountFolder(const QString &account, QString *error = nullptr) const;
    bool setAccountFolder(const QString &account, const QString &folder, QString *error = nullptr);

    enum class KeyCheck { Accepted, Mismatch, Unreadable };
    // Compares the key (encoded form; empty for the default key) with the
    // one recorded for the account.
    // With record set, an account without a recorded key records this one.
    // Unreadable, with the reason in *error: the accounts file is there but
    // cannot be read; nothing is written. *folder, when given, is the
    // account's folder as the check found it ("" when none is known).
    KeyCheck checkKey(const QString &account, const QString &encodedKey, bool record, QString *error = nullptr,
                      QString *folder = nullptr);

    // The check value kept for a key (a fresh salt each time) and whether a
    // kept value matches a key.
    static QString keyCheckValue(const QString &encodedKey);
    static bool keyMatches(const QString &stored, const QString &encodedKey);
};
