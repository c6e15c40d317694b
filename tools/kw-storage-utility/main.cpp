// kw-storage-utility: the storage utility. Backs files up into folders on the destination
// drive and restores them, keeping earlier versions; answers the account
// queries; encodes secrets. See KvodxOptions for the arguments, and the
// closing notes of the project for the contract its callers rely on.
// Started as "kw-storage-utility --standby" it loads and then waits for the
// arguments of its run on its standard input (see receiveArguments()).
// Started as "kw-storage-utility --resident" it stays loaded and forks one
// child per run its caller asks for (see KVForkServer).
#include "KvodxAccounts.h"
#include "KvodxDrive.h"
#include "KvodxDriveLock.h"
#include "KvodxFaultScript.h"
#include "KvodxOptions.h"
#include "KvodxQueries.h"
#include "KvodxRemote.h"
#include "KvodxReporter.h"
#include "KvodxRunControl.h"
#include "KvodxStore.h"
#include "KvodxTransfer.h"

#include "platform/KVFileDescriptor.h"
#include "platform/KVCommandLineInfo.h"
#include "platform/KVForkServer.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What ends a run before it begins is a fault of the files, folders or
// drive it was given: marked permanent, so that the caller does not retry a
// run that cannot go otherwise (a connection error is not one of these).
int failWith(KvodxReporter &reporter, const QString &message)
{
    reporter.error(QStringLiteral("kvodx error: permanent error: ") + message);
    return 1;
}

// The key the run was given, in encoded form; empty for the default key.
bool resolveKey(const KvodxOptions &o, QString *encodedKey, QString *error)
{
    const QString defaultKey;
    if (!o.hasKey) {
        *encodedKey = defaultKey;
        return true;
    }
    if (!o.keyFile.contains(QLatin1Char('/')) && !QFileInfo::exists(o.keyFile)) {
        if (KvodxAccounts::isDefaultKey(o.keyFile, false)) {
            *encodedKey = defaultKey;
            return true;
        }
        *error = QStringLiteral("--pvt-key= must name a key file (mode 0600)");
        return false;
    }
    QString text;
    if (!KvodxAccounts::readPrivateFile(o.keyFile, &text, error))
        return false;
    if (KvodxAccounts::isDefaultKey(text, false) || KvodxAccounts::isDefaultKey(text, true))
        *encodedKey = defaultKey;
    else
        *encodedKey = o.encode ? text : KvodxAccounts::encode(text);
    return true;
}

// A key the account does not know. A transfer reports every file of its
// list as not verified (the session engine counts these lines and fails the
// session; it passes over any text that holds the account-wide phrase, so a
// transfer's error text must not carry it). Queries and empty lists get the
// account-wide phrase.
int refuseKey(const KvodxOptions &o, KvodxReporter &reporter, bool transfer)
{
    QStringList lines;
    QString error;
    if (transfer && !o.filesFrom.isEmpty() && KvodxTransfer::readList(o.filesFrom, &lines, &error)) {
        lines.removeDuplicates();
        for (QString &line : lines)
            line = QStringLiteral("WARNING: %1 failed verification -- update retained (will try again).").arg(line);
    }
    if (lines.isEmpty())
        reporter.error(QStringLiteral("encryption verification failed"));
    else // one write, so the engine never reads part of the report
        reporter.fileError(lines.join(QLatin1Char('\n')));
    return 1;
}

int run(const KvodxOptions &o, KvodxReporter &reporter, const KvodxFaultScript &faults)
{
    if (!o.commandFile.isEmpty())
        return KvodxQueries::encodeCommand(o.commandFile, reporter);

    QString error;
    if (o.hasPasswordFile) {
        QString password;
        if (!KvodxAccounts::readPrivateFile(o.passwordFile, &password, &error))
            return failWith(reporter, error);
    }
    QString encodedKey;
    if (!resolveKey(o, &encodedKey, &error))
        return failWith(reporter, error);

    QString remoteArgument;
    int remoteIndex = -1;
    for (int i = 0; i < o.positionals.size(); ++i) {
        if (KvodxRemote::isRemote(o.positionals[i])) {
            remoteArgument = o.positionals[i];
            remoteIndex = i;
        }
    }
    KvodxRemote remote;
    if (remoteIndex < 0)
        return failWith(reporter, QStringLiteral("no remote location (user@server::solvane/path) given"));
    if (!KvodxRemote::parse(remoteArgument, &remote, &error))
        return failWith(reporter, error);

    const bool query = o.getQuota || o.quotaFromFile || o.versionInfo || o.properties || o.moveToOriginal
                       || o.moveAside || o.downRate || o.upRate;
    const bool toDrive = !query && !o.attribOrnt2 && o.positionals.size() >= 2 && remoteIndex == o.positionals.size() - 1;
    const bool versioned = toDrive && !o.thumbnail && !o.backupLog;

    KvodxAccounts accounts;
    QString knownFolder; // the account's, as the key check read it
    const KvodxAccounts::KeyCheck check =
        accounts.checkKey(remote.account(), encodedKey, versioned, &error, &knownFolder);
    if (check == KvodxAccounts::KeyCheck::Unreadable)
        return failWith(reporter, error);
    if (check == KvodxAccounts::KeyCheck::Mismatch)
        return refuseKey(o, reporter, !query && !o.attribOrnt2);

    KvodxQueries queries(o, reporter, faults);
    if (o.getQuota || o.quotaFromFile)
        return queries.quota(remote);
    if (o.versionInfo)
        return queries.versionInfo(remote);
    if (o.properties)
        return queries.properties(remote);
    if (o.moveToOriginal || o.moveAside)
        return queries.moveItems(remote, o.moveToOriginal);
    if (o.downRate || o.upRate)
        return queries.transferRate(remote, o.upRate);
    if (o.attribOrnt2)
        return queries.photoMetadata(remote);

    if (o.positionals.size() < 2)
        return failWith(reporter, QStringLiteral("a transfer needs a source and a target"));
    if (o.filesFrom.isEmpty())
        return failWith(reporter, QStringLiteral("a transfer needs --files-from="));
    QStringList lines;
    std::vector<std::optional<KVFileStamps::Stamp>> stamps;
    if (!KvodxTransfer::readList(o.filesFrom, &lines, &error, toDrive ? &stamps : nullptr))
        return failWith(reporter, error);

    KvodxRunControl control(o.cancelFile, o.bandwidthFile);
    if (control.cancelled(true)) {
        reporter.note(QStringLiteral("Operation cancelled"));
        reporter.error(QStringLiteral("kvodx: operation cancelled by the user"));
        return 20;
    }
    KvodxTransfer transfer(o, reporter, control, faults);
    transfer.setStamps(std::move(stamps));

    if (toDrive) {
        const QString sourcePath = o.positionals.value(remoteIndex - 1);
        if (!o.wanderly)
            return failWith(reporter, QStringLiteral("only drive folders (--wanderly) can be written"));
        KvodxFolder target = KvodxDrive::openFolder(remote.path, true, &error, versioned || o.thumbnail);
        if (!target.isOpen())
            return failWith(reporter, error);
        KvodxFolder source = KvodxFolder::openPath(sourcePath, false, &error);
        if (!source.isOpen())
            return failWith(reporter, error);
        // Recorded when it moved (the accounts file is read again only then).
        const QString accountFolder = KvodxDrive::parentFolder(remote.path);
        if (versioned && knownFolder != accountFolder
            && !accounts.setAccountFolder(remote.account(), accountFolder, &error))
            return failWith(reporter, error);
        if (versioned)
            transfer.watchTarget(remote.path, target.fd());
        // One backup at a time writes into the account's folder (a drive
        // that goes away while this run waits is still noticed).
        KvodxDriveLock lock;
        if (versioned) {
            const KvodxDriveLock::Result locked =
                lock.acquire(KvodxDrive::parentFolder(remote.path), control, reporter, &error);
            if (locked == KvodxDriveLock::Result::Failed)
                return failWith(reporter, error);
            if (locked == KvodxDriveLock::Result::Cancelled) {
                reporter.note(QStringLiteral("Operation cancelled"));
                reporter.error(QStringLiteral("kvodx: operation cancelled by the user"));
                return 20;
            }
            transfer.setHoldsDriveLock(lock.held());
        }
        return transfer.run(KvodxTransfer::Direction::ToDrive, source, sourcePath, target, lines, versioned, false);
    }

    // A restore: from a drive folder, or from a path inside the account.
    const QString localPath = o.positionals.value(remoteIndex + 1);
    KvodxFolder source;
    if (o.wanderly) {
        source = KvodxDrive::openFolder(remote.path, false, &error, true);
    } else {
        const QString folder = accounts.accountFolder(remote.account(), &error);
        if (folder.isEmpty() && !error.isEmpty())
            return failWith(reporter, error);
        if (folder.isEmpty())
            return failWith(reporter, QStringLiteral("no backup of %1 is known on this computer").arg(remote.account()));
        KvodxFolder account = KvodxDrive::openFolder(folder, false, &error);
        QStringList components;
        if (account.isOpen() && remote.path != QLatin1String("/")
            && !KvodxFolder::splitRelative(remote.path, &components, &error))
            return failWith(reporter, error);
        if (account.isOpen())
            source = account.openChild(KvodxStore::storedComponents(components), false, 0, &error);
    }
    if (!source.isOpen())
        return failWith(reporter, error);
    if (localPath.isEmpty() || KvodxRemote::isRemote(localPath))
        return failWith(reporter, QStringLiteral("a restore needs a local target folder"));
    KvodxFolder target = KvodxFolder::openPath(localPath, true, &error);
    if (!target.isOpen())
        return failWith(reporter, error);
    return transfer.run(KvodxTransfer::Direction::FromDrive, source, QString(), target, lines, false, !o.wanderly,
                        localPath);
}

// One run with its arguments; returns its exit status.
int runWith(const QStringList &arguments)
{
    const KvodxOptions options = KvodxOptions::parse(arguments);
    const KvodxFaultScript faults = KvodxFaultScript::fromEnvironment();
    if (faults.silent)
        return faults.silentStatus;

    KvodxReporter reporter(options);
    reporter.start();
    for (const QString &line : faults.emitAtStart)
        reporter.error(line);

    int status = run(options, reporter, faults);
    if (faults.active && faults.exitStatus >= 0 && status == 0) {
        status = faults.exitStatus;
        if (status != 0 && !reporter.hadErrors())
            reporter.error(QStringLiteral("kvodx error: run ended with status %1").arg(status));
    }
    if (status != 0 && !reporter.hadErrors())
        reporter.error(QStringLiteral("kvodx error: run failed with status %1").arg(status));
    return status;
}

// Started ahead of its run ("--standby" alone): says it is loaded, then
// takes the run's arguments from standard input, each ended by a NUL byte.
// An input that ends without any means the run is not coming. The standard
// streams then become the null device, as for a run started directly.
bool receiveArguments(QStringList *arguments)
{
    static const char ready[] = "ready\n";
    if (::write(STDOUT_FILENO, ready, sizeof ready - 1) != ssize_t(sizeof ready - 1))
        return false;
    const QByteArray input = KVFileDescriptor::readAll(STDIN_FILENO);
    arguments->clear();
    qsizetype from = 0;
    for (qsizetype end = input.indexOf('\0'); end >= 0; end = input.indexOf('\0', from)) {
        *arguments << QFile::decodeName(input.mid(from, end - from));
        from = end + 1;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return !arguments->isEmpty();
}

} // namespace

namespace {

const KVCommandLineInfo::Program kInfo{
    "kw-storage-utility", "--wanderly [OPTIONS...] | --standby | --resident",
    "Backs up to and restores from the folder of an account on the destination drive, answers\n"
    "the account's queries and encodes its secrets. Started by the backup engine.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    // Before anything else: the server forks, so it must still have one
    // thread. Each child goes on below as a run started directly.
    std::vector<std::string> served;
    const bool resident = argc == 2 && std::strcmp(argv[1], "--resident") == 0;
    if (resident) {
        int status = 0;
        if (!KVForkServer::serve(&served, &status))
            return status;
    }
    if (const int answered = resident ? -1 : KVCommandLineInfo::answerAlone(argc, argv, kInfo); answered >= 0)
        return answered;
    // No application object: a run needs no event loop, and the locale
    // files one would read at every start are of no use to it (file names
    // are UTF-8, its messages are the C library's own).
    QStringList arguments;
    arguments.reserve(argc > 0 ? argc - 1 : 0);
    if (resident) {
        for (const std::string &word : served)
            arguments << QFile::decodeName(QByteArray::fromStdString(word));
    } else {
        for (int i = 1; i < argc; ++i)
            arguments << QFile::decodeName(argv[i]);
    }
    if (arguments == QStringList{QStringLiteral("--standby")} && !receiveArguments(&arguments))
        return 0;
    const int status = runWith(arguments);
    // A forked run is over once its files are closed: its end need not
    // wait for the process's own.
    if (resident)
        KVForkServer::endRun(status);
    return status;
}
