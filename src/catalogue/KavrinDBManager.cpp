#include "catalogue/KavrinDBManager.h"

#include "catalogue/DataBaseWrapper.h"
#include "catalogue/KVCatalogueSchema.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/User.h"
#include "platform/KVMainThread.h"
#include "platform/KVPlist.h"
#include "platform/KVThreadPriority.h"
#include "platform/KVTiming.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace {

struct ManagerList
{
    std::mutex lock;
    std::vector<std::weak_ptr<KavrinDBManager>> managers;
    bool quitHooked = false;
};

ManagerList &managerList()
{
    static ManagerList *list = new ManagerList; // outlives every updater thread
    return *list;
}

// "/Mac1/a" begins with the folder "/Mac1"; "/Mac10/a" does not.
bool beginsWithFolder(QStringView path, const QString &folder)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

// What ldbWindowsPathWithString(path, true, mpcName).toUtf8() gives, made from
// the UTF-8 of the path: the characters it swaps and doubles are ASCII, which
// no longer sequence holds, so the bytes can be taken one by one.
QByteArray journalPathUtf8(QStringView path, const QString &mpcName, const QByteArray &mpcUtf8)
{
    const bool withFolder = !mpcName.isEmpty() && !beginsWithFolder(path, mpcName);
    // A pair of halves split between the two would be one character.
    if (withFolder && mpcName.back().isHighSurrogate())
        return KavrinDBManager::ldbWindowsPathWithString(path.toString(), true, mpcName).toUtf8();
    const QByteArray name = path.toUtf8();
    const QByteArrayView folder = withFolder ? QByteArrayView(mpcUtf8) : QByteArrayView();
    // Room for every byte doubled; trimmed to what was written.
    QByteArray converted(1 + 2 * (folder.size() + name.size()), Qt::Uninitialized);
    char *out = converted.data();
    *out++ = '\\';
    for (const QByteArrayView text : {folder, QByteArrayView(name)}) {
        for (const char c : text) {
            if (c == '/') {
                *out++ = '\\';
            } else if (c == '\\') {
                *out++ = '/';
            } else if (c == '\'') {
                *out++ = c;
                *out++ = c;
            } else {
                *out++ = c;
            }
        }
    }
    converted.truncate(out - converted.constData());
    return converted;
}

// Appends the name as the master stores it: "'name'" in UTF-8.
void appendStoredName(QByteArray &to, QStringView name)
{
    to.append('\'');
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        const qsizetype at = to.size();
        to.resize(at + name.size());
        char *out = to.data() + at;
        for (const QChar c : name)
            *out++ = char(c.unicode());
    } else {
        to.append(name.toUtf8());
    }
    to.append('\'');
}

} // namespace

std::shared_ptr<KavrinDBManager> KavrinDBManager::create()
{
    return create(KVSupportFileManager::kvFileManager()->pathForApplicationFile(44));
}

std::shared_ptr<KavrinDBManager> KavrinDBManager::create(const QString &catalogueFolder)
{
    std::shared_ptr<KavrinDBManager> manager(new KavrinDBManager(catalogueFolder));
    registerManager(manager);
    manager->startDBOperation();
    return manager;
}

KavrinDBManager::KavrinDBManager(const QString &catalogueFolder)
    : commonDatabaseHandler(std::make_unique<DataBaseWrapper>())
{
    setPathToUpdate(catalogueFolder);
}

KavrinDBManager::~KavrinDBManager()
{
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        mShutDownRequested = true;
    }
    mWake.notify_all();
    if (mDBThraed.joinable()) {
        // The updater thread lets go of the manager as its very last step.
        if (mDBThraed.get_id() == std::this_thread::get_id())
            mDBThraed.detach();
        else
            mDBThraed.join();
    }
}

void KavrinDBManager::registerManager(const std::shared_ptr<KavrinDBManager> &manager)
{
    ManagerList &list = managerList();
    std::lock_guard<std::mutex> lock(list.lock);
    std::erase_if(list.managers, [](const std::weak_ptr<KavrinDBManager> &m) { return m.expired(); });
    list.managers.push_back(manager);
    if (!list.quitHooked && QCoreApplication::instance()) {
        list.quitHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), [] { KavrinDBManager::shutDownAll(); });
    }
}

void KavrinDBManager::shutDownAll()
{
    std::vector<std::shared_ptr<KavrinDBManager>> live;
    {
        ManagerList &list = managerList();
        std::lock_guard<std::mutex> lock(list.lock);
        for (const auto &weak : list.managers)
            if (auto manager = weak.lock())
                live.push_back(std::move(manager));
    }
    for (const auto &manager : live)
        manager->shutDown();
}

void KavrinDBManager::setPathToUpdate(const QString &folder)
{
    mPathToUpdate = folder;
    QString error;
    if (!KVDatabaseWrapper::makeCatalogueFolder(folder, &error))
        qWarning("catalogue: %s", qUtf8Printable(error));
}

// ------------------------------------------------------------- feeding ---

void KavrinDBManager::addBackedUpFile(const QString &path)
{
    rememberBackedUpFile(path, std::nullopt);
}

void KavrinDBManager::addBackedUpFile(const QString &path, const KVBackedUpStat &stat)
{
    rememberBackedUpFile(path, stat);
}

void KavrinDBManager::rememberBackedUpFile(const QString &path, std::optional<KVBackedUpStat> stat)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("/private/")))
        return;
    bool full;
    {
        std::lock_guard<std::mutex> lock(mBLock);
        // Handed over again: as it was handed over last.
        Remembered remembered{kLookAt, 0};
        if (stat && stat->kind == KVBackedUpStat::Kind::Folder)
            remembered.size = kFolder;
        else if (stat && stat->size >= 0) // a size no file has: looked at
            remembered = {stat->size, stat->modifiedSeconds};
        const qsizetype known = mFilesToBackupAt.size();
        size_t &at = mFilesToBackupAt[path];
        if (mFilesToBackupAt.size() != known) {
            at = mFilesToBackup.size();
            mFilesToBackup.push_back({path, remembered});
        } else {
            mFilesToBackup[at].remembered = remembered;
        }
        full = qsizetype(mFilesToBackup.size()) == kJournalBatch;
    }
    if (full) {
        {
            std::lock_guard<std::mutex> lock(mStateLock);
            mBatchWaiting = true;
        }
        mWake.notify_all();
    }
}

qsizetype KavrinDBManager::backedUpFilesWaiting()
{
    std::lock_guard<std::mutex> lock(mBLock);
    return qsizetype(mFilesToBackup.size());
}

void KavrinDBManager::addFileToDelete(const QString &path)
{
    if (path.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mDLock);
    mFilesToDelete.insert(path);
}

void KavrinDBManager::beginSession()
{
    std::lock_guard<std::mutex> lock(mOutcomeLock);
    mDropped = 0;
    mDropError.clear();
}

void KavrinDBManager::finishSession(std::function<void(const KVCatalogueOutcome &)> done)
{
    if (!done)
        return;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        if (mRunning.load()) {
            mFinishRequests.push_back(std::move(done));
            mWake.notify_all();
            return;
        }
    }
    // No updater any more: what it could not take is known already.
    std::thread([done = std::move(done), outcome = takeOutcome()] { done(outcome); }).detach();
}

KVCatalogueOutcome KavrinDBManager::finishSessionAndWait()
{
    std::mutex lock;
    std::condition_variable ready;
    std::optional<KVCatalogueOutcome> result;
    finishSession([&](const KVCatalogueOutcome &outcome) {
        std::lock_guard<std::mutex> g(lock);
        result = outcome;
        ready.notify_all();
    });
    std::unique_lock<std::mutex> g(lock);
    ready.wait(g, [&] { return result.has_value(); });
    return *result;
}

void KavrinDBManager::dropped(qsizetype files, const QString &why)
{
    if (files <= 0)
        return;
    std::lock_guard<std::mutex> lock(mOutcomeLock);
    mDropped += files;
    if (mDropError.isEmpty())
        mDropError = why;
}

KVCatalogueOutcome KavrinDBManager::takeOutcome()
{
    std::lock_guard<std::mutex> lock(mOutcomeLock);
    KVCatalogueOutcome outcome;
    outcome.notRecorded = mDropped + mRowsLeft;
    if (outcome.notRecorded > 0)
        outcome.error = !mDropError.isEmpty() ? mDropError : mMergeError;
    if (!mRebuildError.isEmpty())
        outcome.error = mRebuildError;
    outcome.damagedAside = mDamagedAside;
    mDamagedAside.clear();
    mRebuildError.clear();
    return outcome;
}

void KavrinDBManager::setMainController(KVMainControllerProtocol *controller)
{
    {
        std::lock_guard<std::mutex> lock(mControllerLock);
        mainController = controller;
        if (!controller)
            return;
        // The master belongs to the account of this login, whoever logs in
        // after it.
        mUserName = controller->userObject().UserName();
        mMpcName = controller->mpcName();
        mCurrentBackupPath = controller->currentBackupPath();
    }
    setLDBDetailsPList();
}

void KavrinDBManager::setDelegate(KVMainControllerProtocol *newDelegate)
{
    delegate.store(newDelegate);
}

void KavrinDBManager::readMainController()
{
    std::lock_guard<std::mutex> lock(mControllerLock);
    if (mainController) {
        mMpcName = mainController->mpcName();
        mCurrentBackupPath = mainController->currentBackupPath();
    }
}

QString KavrinDBManager::mpcNameNow() const
{
    std::lock_guard<std::mutex> lock(mControllerLock);
    return mMpcName;
}

void KavrinDBManager::setLDBDetailsPList()
{
    const QString path = KVSupportFileManager::kvFileManager()->pathForApplicationFile(45);
    if (path.isEmpty())
        return;
    QVariantMap details;
    const bool existed = QFileInfo::exists(path);
    if (existed)
        details = KVPlist::read(path).toMap();
    const QVariantMap written = details;
    {
        std::lock_guard<std::mutex> lock(mControllerLock);
        if (!mainController)
            return;
        const User &user = mainController->userObject();
        details.insert(QStringLiteral("User Name"), user.UserName());
        details.insert(QStringLiteral("Server Address"), user.ODXServerIP());
        details.insert(QStringLiteral("WebDAVServer"), user.WebServerIP());
        details.insert(QStringLiteral("Server IP"), user.ODXServerIP());
        details.insert(QStringLiteral("Account Type"), user.isODXUser());
        // Whether the account has a key of its own; never the key itself.
        if (user.isODXUser())
            details.insert(QStringLiteral("Encryption Key"),
                           user.isDefaultKey() ? QStringLiteral("NA") : QStringLiteral("key"));
    }
    // The same account as last time, in a file only its owner reads: it
    // stays as it is (each write waits for the disk).
    struct stat st {};
    if (existed && details == written && ::lstat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600)
        return;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
    }
    QString error;
    if (!KVPlist::write(path, details, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        qWarning("catalogue: cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(error));
}

// ----------------------------------------------------------- life cycle ---

void KavrinDBManager::startDBOperation()
{
    stopDBOperationFlag = false;
    stopDBOperationImmidietly = false;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        mShutDownRequested = false;
    }
    if (mRunning.load())
        return;
    if (mDBThraed.joinable())
        mDBThraed.join();
    mRunning = true;
    mDBThraed = std::thread(&KavrinDBManager::updaterThread, this, shared_from_this());
}

void KavrinDBManager::stopDBOperation()
{
    stopDBOperationFlag = true;
}

void KavrinDBManager::stopDBOperationImmediately()
{
    stopDBOperationImmidietly = true;
    mWake.notify_all();
}

void KavrinDBManager::shutDown()
{
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        mShutDownRequested = true;
    }
    mWake.notify_all();
    if (mDBThraed.joinable() && mDBThraed.get_id() != std::this_thread::get_id())
        mDBThraed.join();
}

void KavrinDBManager::updaterThread(std::shared_ptr<KavrinDBManager> self)
{
    // The catalogue follows the backup without slowing it down: its thread
    // leaves the processor to the others first. Its I/O class stays, as a
    // shut-down waits for its journals and merges to reach the disk.
    KVLowThreadPriority lowPriority(KVLowThreadPriority::Scope::ProcessorOnly);
    using clock = std::chrono::steady_clock;
    const auto tick = KVTiming::duration("CatalogueJournalTick", 3.0);
    auto next = clock::now() + tick;
    std::unique_lock<std::mutex> lock(mStateLock);
    for (;;) {
        mWake.wait_until(lock, next, [&] {
            return mShutDownRequested || stopDBOperationImmidietly.load() || mBatchWaiting
                || !mFinishRequests.empty();
        });
        if (stopDBOperationImmidietly)
            break;
        // Sessions that asked before this tick took the files end with it.
        std::vector<std::function<void(const KVCatalogueOutcome &)>> finishing;
        finishing.swap(mFinishRequests);
        const bool batchOnly =
            finishing.empty() && mBatchWaiting && !mShutDownRequested && clock::now() < next;
        mBatchWaiting = false;
        if (batchOnly) {
            // A full batch between two ticks goes into the tick's journal now.
            lock.unlock();
            journalPendingBackups();
            lock.lock();
            continue;
        }
        // A stop or shut-down asked for before this tick took the files
        // ends the thread once a tick finds nothing; one asked for while it
        // ran may come after files it did not take, so another tick follows.
        const bool finalTick = mShutDownRequested || stopDBOperationFlag;
        lock.unlock();
        const bool journalled = updaterTimer();
        if (!finishing.empty()) {
            const KVCatalogueOutcome outcome = takeOutcome();
            for (const auto &done : finishing)
                done(outcome);
        }
        lock.lock();
        if (stopDBOperationImmidietly)
            break;
        if (finalTick && !journalled)
            break;
        // A tick that ran long delays the next one; a flush goes on at once.
        next = mShutDownRequested ? clock::now() : std::max(next + tick, clock::now());
    }
    std::vector<std::function<void(const KVCatalogueOutcome &)>> unanswered;
    unanswered.swap(mFinishRequests);
    lock.unlock();
    mMasterRows.reset();
    // Rows already written stay for a later merge.
    closeTempDB(std::move(mBackupJournal), std::exchange(mBackupJournalRows, 0));
    mBackupJournalPaths.clear();
    {
        std::lock_guard<std::mutex> g(mStateLock);
        mRunning = false;
        unanswered.insert(unanswered.end(), std::make_move_iterator(mFinishRequests.begin()),
                          std::make_move_iterator(mFinishRequests.end()));
        mFinishRequests.clear();
    }
    if (!unanswered.empty()) {
        const KVCatalogueOutcome outcome = takeOutcome();
        for (const auto &done : unanswered)
            done(outcome);
    }
    if (KVMainControllerProtocol *d = delegate.load())
        d->didDBOperationStoped(this);
    self.reset(); // may end the manager, on this thread
}

// ---------------------------------------------------------------- ticks ---

bool KavrinDBManager::journalPendingBackups()
{
    std::vector<Pending> taken;
    QHash<QString, size_t> places;
    {
        std::lock_guard<std::mutex> lock(mBLock);
        taken.swap(mFilesToBackup);
        places.swap(mFilesToBackupAt);
    }
    places.clear();
    if (taken.empty())
        return false;
    // The files of a folder together: they mostly came in runs, a folder's
    // runs are put one after the other. Then a batch at a time, so that what
    // is worked on stays small however many files came meanwhile.
    struct Folder
    {
        std::vector<std::pair<size_t, size_t>> runs; // first, end
    };
    std::vector<Folder> folders;
    QHash<QStringView, size_t> folderAt; // views of taken's paths
    QStringView lastFolder;
    size_t lastAt = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
        const QString &path = taken[i].path;
        const QStringView folder = QStringView(path).first(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (i > 0 && folder == lastFolder) {
            ++folders[lastAt].runs.back().second;
            continue;
        }
        lastFolder = folder;
        const qsizetype known = folderAt.size();
        size_t &at = folderAt[folder];
        if (folderAt.size() != known) {
            at = folders.size();
            folders.emplace_back();
        }
        lastAt = at;
        folders[at].runs.emplace_back(i, i + 1);
    }
    std::vector<const Pending *> order;
    order.reserve(taken.size());
    for (const Folder &folder : folders)
        for (const auto &[first, end] : folder.runs)
            for (size_t i = first; i < end; ++i)
                order.push_back(&taken[i]);
    folderAt.clear();
    folders.clear();
    for (size_t at = 0; at < order.size(); at += size_t(kJournalBatch))
        threadToUpDateBackupFiles(order.data() + at, std::min(size_t(kJournalBatch), order.size() - at));
    mBackupsSinceTick = true;
    return true;
}

bool KavrinDBManager::updaterTimer()
{
    // The computer folder and the backup folder may change while the
    // manager runs; ask the main controller on its own thread, for the next
    // tick.
    if (QCoreApplication::instance()) {
        std::weak_ptr<KavrinDBManager> weak = weak_from_this();
        KVMainThread::post([weak] {
            if (auto manager = weak.lock())
                manager->readMainController();
        });
    }

    // What came since the last batch joins the tick's journal, which is
    // then finished.
    journalPendingBackups();
    // The merge below changes the master: what the batches learnt of it
    // goes with their connection.
    mMasterRows.reset();
    bool journalled = mBackupsSinceTick;
    mBackupsSinceTick = false;
    closeTempDB(std::move(mBackupJournal), std::exchange(mBackupJournalRows, 0));
    mBackupJournalPaths.clear();

    QStringList deleted;
    {
        std::lock_guard<std::mutex> lock(mDLock);
        deleted = QStringList(mFilesToDelete.cbegin(), mFilesToDelete.cend());
        mFilesToDelete.clear();
    }
    if (!deleted.isEmpty()) {
        threadToUpDateDeleteFiles(deleted);
        journalled = true;
    }

    QString user;
    {
        std::lock_guard<std::mutex> lock(mControllerLock);
        user = mUserName;
    }
    const DataBaseWrapper::Report report = commonDatabaseHandler->merge(mPathToUpdate, user);
    {
        std::lock_guard<std::mutex> lock(mOutcomeLock);
        mRowsLeft = report.rowsLeft;
        mMergeError = report.error;
        if (!report.damagedAside.isEmpty()) {
            mDamagedAside = report.damagedAside;
            mRebuildError = report.rebuildError.isEmpty()
                ? QString()
                : QStringLiteral("the damaged catalogue could not be rebuilt: %1").arg(report.rebuildError);
        }
    }
    if (!report.error.isEmpty())
        SVBackupProgressLogger::progressLogger().logInteractiveTrace(
            QStringLiteral("The catalogue in %1 could not be written: %2").arg(mPathToUpdate, report.error), false);
    return journalled;
}

std::unique_ptr<KVDatabaseWrapper> KavrinDBManager::openTempDB()
{
    auto journal = std::make_unique<KVDatabaseWrapper>();
    QString error;
    if (!journal->initializeDatabaseAtPath(mPathToUpdate, QString(), false, &error)
        || !journal->beginTransaction()) {
        if (error.isEmpty())
            error = journal->lastErrorMessage();
        qWarning("catalogue: cannot create a journal in %s: %s", qUtf8Printable(mPathToUpdate),
                 qUtf8Printable(error));
        if (!journal->journalPath().isEmpty())
            journal->removeDataBaseAtPath(journal->journalPath());
        mJournalError = error;
        return nullptr;
    }
    return journal;
}

void KavrinDBManager::closeTempDB(std::unique_ptr<KVDatabaseWrapper> journal, qsizetype rows)
{
    if (!journal)
        return;
    if (!journal->commitTransaction()) {
        const QString why = journal->lastErrorMessage();
        qWarning("catalogue: cannot write journal %s: %s", qUtf8Printable(journal->journalPath()),
                 qUtf8Printable(why));
        // Its rows never reached the drive.
        journal->removeDataBaseAtPath(journal->journalPath());
        if (rows > 0)
            dropped(rows, why);
        return;
    }
    journal->unInitializeDatabase();
}

bool KavrinDBManager::onlyOwnJournalWaits() const
{
    // Finished journals (".svt") and ones being written (".svt.progress"),
    // of this manager or another; a folder is none.
    const QByteArray own = mBackupJournal ? QFile::encodeName(QFileInfo(mBackupJournal->journalPath()).fileName())
                                          : QByteArray();
    DIR *dir = ::opendir(QFile::encodeName(mPathToUpdate).constData());
    if (!dir)
        return false;
    bool only = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!name.endsWith(".svt") && !name.endsWith(".svt.progress"))
            continue;
        if (entry->d_type == DT_DIR)
            continue;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        if (name != QByteArrayView(own)) {
            only = false;
            break;
        }
    }
    ::closedir(dir);
    return only;
}

void KavrinDBManager::threadToUpDateBackupFiles(const Pending *const *files, size_t count)
{
    QString backupPath;
    QString mpc;
    QString user;
    {
        std::lock_guard<std::mutex> lock(mControllerLock);
        backupPath = mCurrentBackupPath;
        mpc = mMpcName;
        user = mUserName;
    }
    // The tick's journal is made when the first row needs it.
    bool triedJournal = false;
    const auto journal = [&]() -> KVDatabaseWrapper * {
        if (!mBackupJournal && !triedJournal) {
            triedJournal = true;
            mJournalError.clear();
            mBackupJournal = openTempDB();
        }
        return mBackupJournal.get();
    };
    // Files of one batch mostly share a few modification seconds.
    QHash<qint64, QString> dates;
    const auto dateText = [&](qint64 seconds) -> const QString & {
        auto date = dates.constFind(seconds);
        if (date == dates.constEnd()) {
            if (dates.size() >= 4096)
                dates.clear();
            date = dates.insert(seconds, KVDatabaseWrapper::dateTextForSeconds(seconds));
        }
        return *date;
    };

    // What each file is to be entered as: its journal row (a file, or a
    // folder backed up as a folder of its own), date and size. The path in
    // the journal's form is made only for a row that is journalled; the
    // check of the master takes the folder's form once and each name as the
    // master stores it.
    struct Row
    {
        const QString *source = nullptr; // the path it is entered as
        qsizetype nameAt = 0;            // where its name begins in source
        qsizetype storedAt = 0;          // its stored name in storedNames
        qsizetype storedSize = 0;
        KVMasterRowCheck::File entry;
        QByteArray folderPath; // a folder row's journal path
        bool folder = false;
    };
    const QByteArray mpcUtf8 = mpc.toUtf8();
    std::deque<QString> belowBackup; // attribute lists' paths as they are entered
    QByteArray storedNames;
    storedNames.reserve(qsizetype(count) * 24);
    std::vector<Row> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (stopDBOperationImmidietly)
            break;
        const QString &path = files[i]->path;
        const Remembered &remembered = files[i]->remembered;
        KVBackedUpStat stat;
        if (remembered.size == kFolder) {
            stat.kind = KVBackedUpStat::Kind::Folder;
        } else if (remembered.size >= 0) {
            stat.size = remembered.size;
            stat.modifiedSeconds = remembered.modifiedSeconds;
        } else {
            // A link is backed up as a link, whatever it leads to (a folder,
            // or nothing): it is entered with its own size and time.
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                stat.kind = KVBackedUpStat::Kind::Folder;
            else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                continue;
            stat.size = qint64(st.st_size);
            stat.modifiedSeconds = qint64(st.st_mtim.tv_sec);
        }
        Row row;
        row.source = &path;
        if (stat.kind == KVBackedUpStat::Kind::Folder) {
            // A folder handed over as "<path>/" was backed up as a folder of
            // its own (an empty one): it is entered as a folder.
            if (path.size() <= 1 || !path.endsWith(QLatin1Char('/')))
                continue;
            row.folder = true;
            row.folderPath = journalPathUtf8(path, mpc, mpcUtf8);
            rows.push_back(std::move(row));
            continue;
        }
        if (path.endsWith(QLatin1String(".idxlist")) && !backupPath.isEmpty()) {
            // Attribute lists are stored below the backup folder.
            belowBackup.push_back(QString(path).remove(backupPath));
            row.source = &belowBackup.back();
        }
        row.nameAt = row.source->lastIndexOf(QLatin1Char('/')) + 1;
        row.storedAt = storedNames.size();
        appendStoredName(storedNames, QStringView(*row.source).sliced(row.nameAt));
        row.storedSize = storedNames.size() - row.storedAt;
        row.entry.date = dateText(stat.modifiedSeconds);
        row.entry.size = stat.size;
        rows.push_back(std::move(row));
    }
    for (Row &row : rows) {
        if (!row.folder)
            row.entry.storedName = QByteArrayView(storedNames.constData() + row.storedAt, row.storedSize);
    }

    // A file whose row the master already holds as a merge would leave it
    // (a file found in sync, mostly) is not journalled again. Only while no
    // other journal waits: its rows, merged later, would come after ours.
    // The master is asked folder by folder: the files of a folder that came
    // one after the other are asked together.
    if (!mMasterRows)
        mMasterRows = std::make_unique<KVMasterRowCheck>();
    KVMasterRowCheck &master = *mMasterRows;
    if (!rows.empty() && onlyOwnJournalWaits() && master.open(mPathToUpdate, user)) {
        std::vector<KVMasterRowCheck::File *> group;
        group.reserve(rows.size());
        QByteArray journalFolder;
        for (size_t i = 0; i < rows.size();) {
            Row &row = rows[i];
            if (row.folder) {
                row.entry.unchanged = master.holdsFolderUnchanged(row.folderPath);
                ++i;
                continue;
            }
            group.clear();
            group.push_back(&row.entry);
            size_t next = i + 1;
            const QStringView folder = QStringView(*row.source).first(row.nameAt);
            // Whether the computer folder goes in front can depend on the
            // name only when the folder is not longer than it.
            if (row.nameAt > 0 && (mpc.isEmpty() || folder.size() > mpc.size())) {
                while (next < rows.size() && !rows[next].folder && rows[next].nameAt == row.nameAt
                       && QStringView(*rows[next].source).first(row.nameAt) == folder)
                    group.push_back(&rows[next++].entry);
                journalFolder = journalPathUtf8(folder, mpc, mpcUtf8);
            } else {
                journalFolder = journalPathUtf8(*row.source, mpc, mpcUtf8);
                journalFolder.truncate(journalFolder.lastIndexOf('\\') + 1);
            }
            master.markUnchanged(journalFolder, group);
            i = next;
        }
    }
    master.endRead();

    qsizetype lost = 0;
    QString lostWhy;
    const auto lose = [&](const QString &why) {
        ++lost;
        if (lostWhy.isEmpty())
            lostWhy = why;
    };
    // A row of this tick's journal is merged as it stands unless this one
    // replaces it.
    struct ToJournal
    {
        const Row *row;
        size_t key;
        QString path;
    };
    std::vector<ToJournal> toJournal;
    const bool journalHoldsRows = !mBackupJournalPaths.isEmpty();
    for (const Row &row : rows) {
        if (row.entry.unchanged && !journalHoldsRows)
            continue;
        const QByteArray path = row.folder ? row.folderPath : journalPathUtf8(*row.source, mpc, mpcUtf8);
        const size_t key = qHash(path);
        if (!row.entry.unchanged || mBackupJournalPaths.contains(key))
            toJournal.push_back({&row, key, QString::fromUtf8(path)});
    }
    // In path order: the rows of a folder go into the master together.
    std::sort(toJournal.begin(), toJournal.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    for (const ToJournal &one : toJournal) {
        if (stopDBOperationImmidietly)
            break;
        const Row *row = one.row;
        KVDatabaseWrapper *to = journal();
        QString why;
        if (!to) {
            lose(mJournalError);
        } else if (to->insertBackedUpFile(one.path, row->entry.date, row->entry.size, &why, row->folder)) {
            mBackupJournalPaths.insert(one.key);
            if (!row->folder)
                ++mBackupJournalRows;
        } else {
            lose(why);
        }
    }
    dropped(lost, lostWhy);
}

void KavrinDBManager::threadToUpDateDeleteFiles(const QStringList &paths)
{
    std::unique_ptr<KVDatabaseWrapper> journal = openTempDB();
    for (const QString &path : paths) {
        if (stopDBOperationImmidietly)
            break;
        // Deleted items come as drive paths, which already begin with their
        // own computer folder (the current one or another).
        QString error;
        if (journal && !journal->deleteRecord(ldbWindowsPathWithString(path, false, QString()), false, false, &error))
            SVBackupProgressLogger::progressLogger().logInteractiveTrace(
                QStringLiteral("deleteFilesFromLDB Error : %1").arg(error), false);
    }
    closeTempDB(std::move(journal));
}

// ----------------------------------------------------------- path form ---

QString KavrinDBManager::ldbWindowsPathWithString(const QString &path, bool forBackup) const
{
    return ldbWindowsPathWithString(path, forBackup, mpcNameNow());
}

QString KavrinDBManager::ldbWindowsPathWithString(const QString &path, bool forBackup,
                                                  const QString &mpcName)
{
    const bool withFolder = forBackup && !mpcName.isEmpty() && !beginsWithFolder(path, mpcName);
    const QStringView folder = withFolder ? QStringView(mpcName) : QStringView();
    // Room for every character doubled; trimmed to what was written.
    QString converted(1 + 2 * (folder.size() + path.size()), Qt::Uninitialized);
    QChar *out = converted.data();
    *out++ = QLatin1Char('\\');
    // "/" separates, a "\\" inside a name becomes "/" (so it is never taken
    // for a separator), and every "'" is doubled.
    for (const QStringView text : {folder, QStringView(path)}) {
        for (const QChar c : text) {
            if (c == QLatin1Char('/')) {
                *out++ = QLatin1Char('\\');
            } else if (c == QLatin1Char('\\')) {
                *out++ = QLatin1Char('/');
            } else if (c == QLatin1Char('\'')) {
                *out++ = c;
                *out++ = c;
            } else {
                *out++ = c;
            }
        }
    }
    converted.truncate(out - converted.constData());
    return converted;
}

QStringList KavrinDBManager::getAllEntriesFromMainDBWithPathLike(const QString &path)
{
    QString user;
    QString mpc;
    {
        std::lock_guard<std::mutex> lock(mControllerLock);
        user = mUserName;
        mpc = mMpcName;
    }
    QString item = path;
    if (!mpc.isEmpty() && !beginsWithFolder(item, mpc))
        item.prepend(mpc);
    KVDatabaseWrapper master;
    if (!master.initializeDatabaseAtPath(mPathToUpdate, user, true))
        return QStringList();
    return master.selectAllFilesWithPath(item);
}
