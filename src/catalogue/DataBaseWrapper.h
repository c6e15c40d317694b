#pragma once

#include <QString>
#include <mutex>

// The merge of finished journals into the master catalogue.
class DataBaseWrapper
{
public:
    DataBaseWrapper() = default;
    DataBaseWrapper(const DataBaseWrapper &) = delete;
    DataBaseWrapper &operator=(const DataBaseWrapper &) = delete;

    // Merges every finished journal (".svt") of the catalogue folder into the
    // master "<user>.svds", oldest first, and deletes each one once its rows
    // are committed. A journal that could not be merged because the master
    // could not be opened or written stays for the next cycle; one that is
    // not a readable journal is set aside as "<name>.damaged". Journals still
    // being written (".svt.progress") are left alone.
    //
    // One merge runs at a time for a catalogue folder, across the threads of
    // this process (every wrapper shares the lock) and across processes (an
    // advisory lock on a file in the folder). Returns true when at least one
    // journal was found; error receives why a journal stayed.
    bool updateMasterDataBase(const QString &folder, const QString &user, QString *error = nullptr);

private:
    static std::mutex &mergeLock();
};
