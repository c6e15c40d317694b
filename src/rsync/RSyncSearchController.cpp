/*
 * Runs rsync as a child process to list a remote folder and filters the listing by the search key.
 * startSearch checks the account, makes a folder for the run and launches the runner, which calls
 * back through readOutPut with spilled output and through odxTaskFinished at the end. Both feed
 * searchFileInOutput, which parses the lines and hands matches to the delegate. Since a delegate
 * may start or cancel a run from inside a callback, code that goes on after one compares the run
 * number it saved before. retireRun must come before the closing callbacks, so that such a start
 * finds no runner.
 */
#include "rsync/RSyncSearchController.h"

#include "foundation/KVDriveNames.h"

#include "engine/KVCommandExcecuter.h"
#include "engine/SearchData.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVSYNCParser.h"
#include "platform/KVXdgFolders.h"
#include "rsync/RSyncWebScripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int kListingColumns = 9;

// A configuration value, or fallback when the table lacks the key.
QString configValue(const QString &key, const QString &fallback)
{
    const QString v = SVLocalizedString(key);
    // A lookup that gives back the key itself counts as missing, so a value equal to its own key
    // cannot be configured.
    return v.isEmpty() || v == key ? fallback : v;
}

// A host name or address: letters, digits, ".", "-" and "_", not beginning
// with "-".
bool isPlainHost(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text) {
        // Comparing code units admits ASCII letters and digits only. An IPv6 address such as "::1"
        // is refused, because ":" is not in the set.
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A user name that stays the user part of "user@host::module": no ":" or
// "/" (which would make rsync read another host or a remote shell), no
// blank or control character, not beginning with "-". rsync takes the
// last "@" as the end of the user part, so an "@" inside is kept.
bool isPlainUserName(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text)
        if (c == QLatin1Char(':') || c == QLatin1Char('/') || c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// A path below the root as the server printed it: relative, with no empty,
// "." or ".." component (the listing's own "." aside, which is skipped).
bool isRelativeListingPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.contains(QLatin1Char('\n')))
        return false;
    // The split keeps empty parts, so "a//b", "a/" and the empty path are all refused.
    for (const QString &part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

RSyncSearchController::RSyncSearchController() = default;

RSyncSearchController::~RSyncSearchController()
{
    // The runner stops its child when it goes.
    delete mCommandExe;
    if (!mSearchFolderPath.isEmpty())
        QDir(mSearchFolderPath).removeRecursively();
}

void RSyncSearchController::setUser(const User &user)
{
    RSyncWebScripts::copyAccount(user, mUserObject);
}

QStringList RSyncSearchController::searchArguments(const QString &userName, const QString &server,
                                                   const QString &root, const QString &port)
{
    // With one remote argument and no destination rsync only lists. "--" ends the options, and the
    // double colon addresses an rsync daemon. User "ann", server "host" and root "/docs" give
    // "ann@host::solvane/docs"; the root needs its leading "/" to stay apart from the module name.
    return {QStringLiteral("-n"),
            QStringLiteral("-r"),
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            QStringLiteral("--timeout=90"),
            QStringLiteral("--port=") + port,
            QStringLiteral("--progress"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--"),
            QStringLiteral("%1@%2::solvane%3").arg(userName, server, root)};
}

QProcessEnvironment RSyncSearchController::savePassword() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // rsync reads a daemon password from this variable, so the password need not appear among the
    // arguments.
    environment.insert(QStringLiteral("RSYNC_PASSWORD"), mUserObject.Password());
    return environment;
}

void RSyncSearchController::startSearch()
{
    if (mCommandExe) {
        endCancelledRun();
        if (mCommandExe)
            return; // the delegate started the next run from the end callbacks
    }
    ++mRunNumber;
    mSearchWasCancelled = false;
    mCancelReported = false;
    mFileList.clear();

    const QString user = mUserObject.UserName();
    // Host and port change together: with a tunnel both point at its local end, and the configured
    // port is not looked up.
    const QString server = mTunnelPort ? QStringLiteral("127.0.0.1") : mUserObject.ODXServerIP();
    bool portOk = false;
    const QString port = mTunnelPort ? QString::number(mTunnelPort)
                                     : configValue(QStringLiteral("RsyncDirectPort"), QStringLiteral("65368"));
    const int portNumber = port.toInt(&portOk);
    // Problems are collected here instead of returning at once, so that each of them ends in the
    // same pair of callbacks below. No folder is made for an account that has been refused.
    QString refusal;
    if (!isPlainUserName(user))
        refusal = QStringLiteral("kvodx error: the account's user name cannot be used in an rsync address");
    else if (!isPlainHost(server))
        refusal = QStringLiteral("kvodx error: the account's server address is not a host name or address");
    else if (!portOk || portNumber < 1 || portNumber > 65535)
        refusal = QStringLiteral("kvodx error: the rsync port \"%1\" is not a port number").arg(port);

    QString base = mSearchFolderBase;
    if (base.isEmpty())
        base = configValue(QStringLiteral("RSyncSearchFolderPath"),
                           KVXdgFolders::resolveHomePath(QStringLiteral("~/.local/share/kavrin-wanderly/search")));
    if (refusal.isEmpty()) {
        if (!QDir().mkpath(base)) {
            refusal = QStringLiteral("kvodx error: cannot make the search folder %1").arg(base);
        } else {
            QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QTemporaryDir run(base + QStringLiteral("/run-XXXXXX"));
            // The object goes out of scope at the end of this block while the runner still needs
            // the folder. retireRun or the destructor removes it instead.
            run.setAutoRemove(false);
            if (run.isValid())
                mSearchFolderPath = run.path();
            else
                refusal = QStringLiteral("kvodx error: cannot make a folder in %1").arg(base);
        }
    }

    if (!refusal.isEmpty()) {
        if (mDelegateObj)
            mDelegateObj->searchDidStart(this);
        // The delegate is tested again because it may have withdrawn itself during searchDidStart.
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(refusal, this);
        return;
    }

    mCommandExe = new KVCommandExcecuter;
    mCommandExe->setCommandString(mKVSExecutorPath);
    mCommandExe->setCommandArguments(searchArguments(user, server, mRootPath, port));
    mCommandExe->setEnvironment(savePassword());
    mCommandExe->setDelegate(this);
    _isRunning = true;
    mCommandExe->performAsynchronousExecutionFor(2, mSearchFolderPath);
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void RSyncSearchController::cancelSearch()
{
    // This only sets the mark and stops the child. searchDidCancel comes later, from
    // searchFileInOutput or endCancelledRun, and the mark stays until the next startSearch.
    mSearchWasCancelled = true;
    if (mCommandExe && mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

void RSyncSearchController::endCancelledRun()
{
    // The earlier run's end will not be waited for: it ends here, as a
    // cancelled run does.
    cancelSearch();
    retireRun();
    _isRunning = false;
    if (!mCancelReported) {
        mCancelReported = true;
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
    }
    const quint64 run = mRunNumber;
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
    // The number shows a run started from searchDidFinishSuccessfully. One started from
    // searchDidCancel had already raised the number before it was saved, so the runner pointer is
    // tested as well. In both cases the list belongs to the new run.
    if (run == mRunNumber && !mCommandExe)
        mFileList.clear();
}

void RSyncSearchController::retireRun()
{
    if (mCommandExe) {
        // The delegate is detached before the stop, so that stopping cannot call back into this
        // controller.
        mCommandExe->setDelegate(nullptr);
        mCommandExe->stopProcess();
        mCommandExe->deleteLater();
        mCommandExe = nullptr;
    }
    // An empty path must not get through: QDir takes it as the current directory, which would then
    // be removed with all it holds.
    if (!mSearchFolderPath.isEmpty()) {
        QDir(mSearchFolderPath).removeRecursively();
        mSearchFolderPath.clear();
    }
}

QStringList RSyncSearchController::readDataFromFile(const QString &name, KVCommandExcecuter *runner)
{
    (void)runner;
    const QString path = QDir(mSearchFolderPath).filePath(name);
    QFile file(path);
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
    }
    // readOutPut lists the whole folder on each call, so a file left behind would be parsed twice.
    // A file that cannot be opened is removed too and gives no lines.
    QFile::remove(path);
    return lines;
}

void RSyncSearchController::readOutPut(KVCommandExcecuter *runner)
{
    // A callback from a runner that has been retired or replaced is ignored.
    if (runner != mCommandExe || mSearchFolderPath.isEmpty())
        return;
    const quint64 run = mRunNumber;
    const QStringList names = QDir(mSearchFolderPath).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        // Tested before each file, because the delegate may have cancelled or restarted while the
        // last one was handled. Files left unread go with the folder.
        if (mSearchWasCancelled || run != mRunNumber)
            return;
        const QStringList lines = readDataFromFile(name, runner);
        searchFileInOutput(lines);
    }
}

bool RSyncSearchController::searchFileInOutput(const QStringList &lines)
{
    const quint64 run = mRunNumber;
    QVariantList results;
    for (const QString &line : lines) {
        if (mSearchWasCancelled) {
            if (!mCancelReported) {
                mCancelReported = true;
                if (mDelegateObj)
                    mDelegateObj->searchDidCancel(this);
            }
            return false;
        }
        SearchData record;
        if (SVSYNCParser::ParseLineStr(line, record, kListingColumns) != 0)
            continue;
        const QString path = record.FilePath();
        if (path == QLatin1String(".") || path.endsWith(QLatin1Char('/')))
            continue;
        if (record.Permissions().startsWith(QLatin1Char('d')) || !isRelativeListingPath(path))
            continue;
        // A photo's thumbnails travel with it, never on their own.
        if (KVDriveNames::isPhotoThumbnailPath(path))
            continue;
        if (!KVStringExtensions::isStringMatchesExpression(path, mSearchkey))
            continue;
        results.append(QVariantMap{{QStringLiteral("FileName"), path},
                                   {QStringLiteral("FileSize"), record.FileSize().trimmed()},
                                   {QStringLiteral("FileModificationDate"), record.ModifiedTime()}});
    }
    // The matches are stored before the callback, so fileList() already holds them when the
    // delegate looks. The callback comes even when no line matched, with an empty list.
    mFileList.append(results);
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(results, this);
    // The result is also false when the delegate started a new run from the callback above.
    return run == mRunNumber;
}

void RSyncSearchController::odxTaskFinished(KVCommandExcecuter *runner)
{
    if (runner != mCommandExe)
        return;
    const quint64 run = mRunNumber;
    // The text is copied now because retireRun gives up the runner.
    const QString error = runner->errorStr();
    // Only error text with this marker fails the run. Other error output is parsed below together
    // with the remaining standard output.
    if (error.contains(QLatin1String("kvodx error:"))) {
        retireRun();
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(error, this);
        return;
    }
    // The added newline gives at least two lines even when the child printed nothing. The loop in
    // searchFileInOutput therefore runs, and a cancel not yet reported is reported there.
    const QStringList rest = (runner->outStr() + QLatin1Char('\n') + error).split(QLatin1Char('\n'));
    searchFileInOutput(rest);
    if (run != mRunNumber)
        return; // a new run was started from a callback; this one has been ended
    retireRun();
    _isRunning = false;
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
    // The delegate has to read the list during the callback, as it is emptied here unless a new
    // run has begun.
    if (run == mRunNumber)
        mFileList.clear();
}
