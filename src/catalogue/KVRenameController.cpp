/*
 * Renames backed-up items on the destination drive first and in the master catalogue second, and
 * moves them back on the drive when the catalogue does not report success. The drive moves run on
 * the caller's thread; each moved item then gets a thread of its own for the catalogue. That
 * thread posts its answer to mMainThreadContext, on whose thread the outcome is handled and passed
 * to the delegate. The list of moves made travels with the answer, so an undo touches only what
 * that rename moved.
 */
#include "catalogue/KVRenameController.h"

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KVUserBackupFolder.h"
#include "foundation/KVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The two path keys serve the caller's items, the catalogue's arguments and the results alike;
// "Callback" is added only to results, to tell notifyDelegate which delegate method to call.
const QString kOriginalPath = QStringLiteral("OriginalPath");
const QString kRenamedPath = QStringLiteral("RenamedPath");
const QString kCallback = QStringLiteral("Callback");

// Errs towards true: any failure other than ENOENT, such as a folder that may not be searched,
// counts as a name in use. lstat does not follow links, so a dangling link counts too.
bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// Moves from to to unless something is at to already; 0 or the errno value.
int moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two values lead to the fallback; any other, EEXIST included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot refuse by itself: look first.
    if (exists(to))
        return EEXIST;
    return ::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
}

// Receives the catalogue's answer on the query thread.
struct CatalogueAnswer : KVDatabaseWrapperDelegate
{
    // Stays empty if no output arrives; without a "Status" the rename is then handled as failed.
    QVariantMap result;
    void queryFinishedWithOutput(const QVariant &output) override { result = output.toMap(); }
};

} // namespace

// The context object belongs to the thread that constructs the controller, so that thread needs a
// running event loop for results to be delivered.
KVRenameController::KVRenameController() : mMainThreadContext(std::make_unique<QObject>()) {}

// Waits for the catalogue threads before any member is destroyed, since they use this object and
// mMainThreadContext to post their answers.
KVRenameController::~KVRenameController()
{
    for (std::thread &query : mQueries) {
        if (query.joinable())
            query.join();
    }
}

void KVRenameController::setProxyObjectWithSettingsFile(const QString &path)
{
    mProxyObject = std::make_unique<ProxyController>(path);
}

// Moves one item and its companions, appending each move made to moved, the item itself first. On
// false nothing has been moved and error, which must not be null, is written to.
bool KVRenameController::moveOnDrive(const QVariantMap &item, std::vector<Move> *moved, QString *error)
{
    const QString userFolder = KVUserBackupFolder::userFolder(mDestinationDrive, mUserObject.UserName(), error);
    if (userFolder.isEmpty())
        return false;
    const QString original = item.value(kOriginalPath).toString();
    const QString renamed = item.value(kRenamedPath).toString();
    QStringList from, to;
    const bool named = KVUserBackupFolder::itemComponents(original, &from)
                       && KVUserBackupFolder::itemComponents(renamed, &to);
    // Only the last component may differ: Mac1, Users, a.txt may become Mac1, Users, b.txt, but
    // not Mac1, b.txt (three components against two) or Mac1, Docs, b.txt (another parent).
    if (!named || from.size() != to.size() || from.mid(0, from.size() - 1) != to.mid(0, to.size() - 1)) {
        *error = QStringLiteral("\"%1\" cannot be renamed to \"%2\": the new name must be a single name in the "
                                "same folder.")
                     .arg(original, renamed);
        return false;
    }
    const QString fromFull = KVUserBackupFolder::resolveItem(userFolder, original, error);
    if (fromFull.isEmpty())
        return false;
    const QString toFull = KVUserBackupFolder::resolveItem(userFolder, renamed, error);
    if (toFull.isEmpty())
        return false;

    struct stat st {};
    if (::lstat(QFile::encodeName(fromFull).constData(), &st) != 0) {
        *error = KVUserBackupFolder::errorText(errno);
        return false;
    }
    std::vector<Move> plan{{fromFull, toFull}};
    QStringList suffixes = KVUserBackupFolder::companionSuffixes(from.last());
    // Anything but a folder may have a "_chk" companion: renaming a.txt to b.txt also plans
    // a.txt_chk to b.txt_chk, if the former exists.
    if (!S_ISDIR(st.st_mode))
        suffixes.prepend(QStringLiteral("_chk"));
    for (const QString &suffix : suffixes) {
        if (exists(fromFull + suffix))
            plan.push_back({fromFull + suffix, toFull + suffix});
    }
    // Nothing is replaced: every name the rename would take must be free.
    for (const Move &move : plan) {
        // The whole plan is checked before the first move, so a taken companion name stops the
        // item as well.
        if (exists(move.to)) {
            *error = QStringLiteral("An item named \"%1\" already exists.").arg(QFileInfo(move.to).fileName());
            return false;
        }
    }
    // Refuses again here, because the new name may have been taken since the check above.
    if (const int rc = moveNoReplace(fromFull, toFull)) {
        *error = rc == EEXIST ? QStringLiteral("An item named \"%1\" already exists.").arg(to.last())
                              : KVUserBackupFolder::errorText(rc);
        return false;
    }
    moved->push_back(plan.front());
    // A companion that cannot be moved stays where it is.
    for (size_t i = 1; i < plan.size(); ++i) {
        if (moveNoReplace(plan[i].from, plan[i].to) == 0)
            moved->push_back(plan[i]);
    }
    return true;
}

// Handles the items in order and stops at the first that cannot be moved on the drive; items
// before it keep their moves and their catalogue threads.
void KVRenameController::startRenameWithPaths(const QVariantList &items)
{
    setProxyObjectWithSettingsFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(56));
    const QString catalogueFolder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    const QString user = mUserObject.UserName();
    for (const QVariant &entry : items) {
        const QVariantMap item = entry.toMap();
        std::vector<Move> moved;
        QString error;
        if (!moveOnDrive(item, &moved, &error)) {
            if (mDelegateObj)
                mDelegateObj->renameDidFailWithError(error, this);
            return;
        }
        struct stat st {};
        // The item is already at its new place, so its type is read there. A link to a folder
        // counts as a file.
        const bool isFolder =
            ::lstat(QFile::encodeName(moved.front().to).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        // The catalogue names items by their clean paths.
        QStringList from, to;
        KVUserBackupFolder::itemComponents(item.value(kOriginalPath).toString(), &from);
        KVUserBackupFolder::itemComponents(item.value(kRenamedPath).toString(), &to);
        const QVariantMap arguments{{kOriginalPath, QLatin1Char('/') + from.join(QLatin1Char('/'))},
                                    {kRenamedPath, QLatin1Char('/') + to.join(QLatin1Char('/'))}};
        // Everything is captured by value because the loop's locals are gone while the thread
        // runs. The wrapper is created inside the thread, as one wrapper may serve only one thread
        // at a time.
        mQueries.emplace_back([this, catalogueFolder, user, arguments, isFolder, item, moved]() {
            CatalogueAnswer answer;
            KVDatabaseWrapper wrapper;
            wrapper.initializeDatabaseAtPath(catalogueFolder, user, true);
            wrapper.setDelegate(&answer);
            if (isFolder)
                wrapper.renameFolder(arguments);
            else
                wrapper.renameFile(arguments);
            QVariantMap result = answer.result;
            // Puts back the paths as the caller spelled them, so the delegate can match them to
            // its own items.
            result.insert(kOriginalPath, item.value(kOriginalPath));
            result.insert(kRenamedPath, item.value(kRenamedPath));
            QMetaObject::invokeMethod(
                mMainThreadContext.get(), [this, result, moved]() { queryFinishedWithOutput(result, moved); },
                Qt::QueuedConnection);
        });
    }
}

// Runs once per item, on the context's thread. Success brings two delegate calls, the second
// queued so that it comes after this one has returned.
void KVRenameController::queryFinishedWithOutput(const QVariantMap &output, const std::vector<Move> &moved)
{
    QVariantMap result = output;
    if (result.value(QStringLiteral("Status")).toString() == QLatin1String("Success")) {
        result.insert(kCallback, QStringLiteral("renameDidRecieveData"));
        notifyDelegate(result);
        result.insert(kCallback, QStringLiteral("renameDidFinishWithSuccess"));
        QMetaObject::invokeMethod(
            mMainThreadContext.get(), [this, result]() { notifyDelegate(result); }, Qt::QueuedConnection);
        return;
    }
    // The catalogue kept the old name: so does the drive.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        // Undoes the moves last to first, the item itself at the end. If something has meanwhile
        // taken the old name, it is not overwritten: the moved file keeps its new name and a
        // warning is logged.
        if (moveNoReplace(it->to, it->from) != 0)
            qWarning("rename: cannot move \"%s\" back to \"%s\"", qUtf8Printable(it->to), qUtf8Printable(it->from));
    }
    if (result.value(QStringLiteral("ErrorDesc")).toString().isEmpty())
        result.insert(QStringLiteral("ErrorDesc"), QStringLiteral("Database update failed"));
    result.insert(kCallback, QStringLiteral("renameReceivedErrors"));
    notifyDelegate(result);
}

// Without a delegate the result is dropped, as is one whose "Callback" matches none of the three
// names.
void KVRenameController::notifyDelegate(const QVariantMap &result)
{
    if (!mDelegateObj)
        return;
    const QString callback = result.value(kCallback).toString();
    if (callback == QLatin1String("renameDidRecieveData"))
        mDelegateObj->renameDidReceiveData(result.value(kOriginalPath).toString(),
                                           result.value(kRenamedPath).toString());
    else if (callback == QLatin1String("renameDidFinishWithSuccess"))
        mDelegateObj->renameDiDFinish(this);
    else if (callback == QLatin1String("renameReceivedErrors"))
        mDelegateObj->renameDidFailWithError(result.value(QStringLiteral("ErrorDesc")).toString(), this,
                                             result.value(kOriginalPath).toString());
}
