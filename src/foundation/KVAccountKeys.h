#pragma once

#include <QString>

#include <optional>

// The account's private key as it is kept between runs: the user's key file,
// the map of user names to keys that the login falls back on, and the copy in
// the user's folder that the uploader of thumbnails reads.
//
// Where the desktop's Secret Service answers, the keyring holds the key (in
// clear, one entry per account, beside the remembered password) and none of
// those files does: a key they still hold, written by an earlier build or by
// a run without the service, is moved into the keyring and the file goes
// (the map keeps the users whose key could not be moved). Where no service
// answers, the program says so once (see KVSecretStore) and the files keep
// the key scrambled, owner only, as before.
//
// Keys go in and come out scrambled, the form the login details use.
class KVAccountKeys
{
public:
    // Keeps the user's key: keyFile is the user's own key file, mapFile the
    // map of all users' keys (other users' entries stay).
    static void store(const QString &user, const QString &key, const QString &keyFile, const QString &mapFile);

    // The user's key kept by store(); nullopt when none is kept.
    static std::optional<QString> load(const QString &user, const QString &keyFile, const QString &mapFile);

    // The uploader's copy in file, the same way.
    static void storeUploaderKey(const QString &user, const QString &key, const QString &file);
    static std::optional<QString> uploaderKey(const QString &user, const QString &file);
};
