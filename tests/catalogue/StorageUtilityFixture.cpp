/*
 * Gives tests two ways to run the storage utility: a shell script that records how it was called,
 * or the built program writing into a temporary folder attached as a drive. With the script, a
 * test sets the answer first, has path() run, and then reads back the arguments and the other
 * notes. With the drive, the constructor attaches it, source() fills the tree, backup() copies
 * from it and the destructor detaches it. Both pass their state through files in a temporary
 * folder of their own.
 */
#include "StorageUtilityFixture.h"

#include "KWTestSupport.h"
#include "catalogue/ODXOperationController.h"
#include "foundation/User.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Notes go beside the script, found through $0, so the caller's working folder does not matter.
// Secret files are copied during the run because the caller may delete them afterwards. An option
// that was not passed leaves its mode empty: a password file of mode 600 in a folder of mode 700,
// without a key, gives "600  700". The exit status is 0 whatever the answer says, so a failure can
// only be told through its text.
const char kScript[] = R"SH(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args"
for a; do
  case $a in
    --password-file=*) f=${a#--password-file=}; cat "$f" > "$here/password"; pm=$(stat -c %a "$f"); d=$(stat -c %a "$(dirname "$f")");;
    --pvt-key=*) f=${a#--pvt-key=}; cat "$f" > "$here/key"; km=$(stat -c %a "$f");;
  esac
done
printf '%s %s %s' "$pm" "$km" "$d" > "$here/modes"
printf '%s' "$KVODX_PROXY_AUTH" > "$here/proxyauth"
cat "$here/answer.out"
cat "$here/answer.err" >&2
exit 0
)SH";

} // namespace

FakeUtility::FakeUtility()
{
    kwtest::writeFile(path(), kScript);
    ::chmod(QFile::encodeName(path()).constData(), 0755);
}

QString FakeUtility::path() const
{
    return mDir.filePath(QStringLiteral("kw-storage-utility"));
}

void FakeUtility::answer(const QString &out, const QString &err)
{
    kwtest::writeFile(mDir.filePath(QStringLiteral("answer.out")), out.toUtf8());
    kwtest::writeFile(mDir.filePath(QStringLiteral("answer.err")), err.toUtf8());
}

QStringList FakeUtility::arguments() const
{
    // printf ends each argument with a line break, so the last one is cut off to avoid an extra
    // empty entry. A run without arguments still gives a list of one empty string.
    QString text = QString::fromUtf8(kwtest::readFile(mDir.filePath(QStringLiteral("args"))));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QString FakeUtility::seen(const QString &what) const
{
    return QString::fromUtf8(kwtest::readFile(mDir.filePath(what)));
}

StorageDrive::StorageDrive()
{
    QDir().mkpath(work(QStringLiteral("backing")));
    QDir().mkpath(sourceRoot());
    EXPECT_TRUE(KVVolumes::attachFolder(driveName(), work(QStringLiteral("backing"))));
}

StorageDrive::~StorageDrive()
{
    // Runs before mWork is destroyed, so the drive is detached while its backing folder still
    // exists.
    KVVolumes::detachDrive(driveName());
}

QString StorageDrive::utility()
{
    return kwtest::binDir() + QStringLiteral("/kw-storage-utility");
}

QString StorageDrive::drivePath() const
{
    return KVVolumes::pathForDrive(driveName());
}

QString StorageDrive::userFolder() const
{
    return drivePath() + QStringLiteral("/KavrinWanderly/ann");
}

void StorageDrive::source(const QString &relative, const QByteArray &bytes) const
{
    EXPECT_TRUE(kwtest::writeFile(sourceRoot() + QLatin1Char('/') + relative, bytes));
}

// Listed paths get a leading slash: "a/b.txt" becomes "/a/b.txt". The result -1 covers both a
// program that could not start and one still running after two minutes, which is killed when p
// goes out of scope.
int StorageDrive::backup(const QStringList &relative, const QString &key) const
{
    QStringList lines;
    for (const QString &r : relative)
        lines << QLatin1Char('/') + r;
    const QString list = work(QStringLiteral("backup-list"));
    kwtest::writeFile(list, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    const QString keyFile = work(QStringLiteral("backup-key"));
    kwtest::writeFile(keyFile, key.toUtf8());
    ::chmod(QFile::encodeName(keyFile).constData(), 0600);
    QProcess p;
    p.start(utility(), {QStringLiteral("--o=") + work(QStringLiteral("backup-out")),
                        QStringLiteral("--e=") + work(QStringLiteral("backup-err")), QStringLiteral("--xml-output"),
                        QStringLiteral("--wanderly"), QStringLiteral("--add-progress"),
                        QStringLiteral("--temp=") + mWork.path(), QStringLiteral("--port=8443"),
                        QStringLiteral("--pvt-key=") + keyFile, QStringLiteral("--proxy="),
                        QStringLiteral("--files-from=") + list, sourceRoot(),
                        QStringLiteral("Ann@127.0.0.1::solvane") + userFolder() + QStringLiteral("/Mac1")});
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitCode();
}

void useTestAccount(ODXOperationController &controller, const QString &utility)
{
    User &user = controller.userInfo();
    user.setUserName("jo");
    user.setPassword("jo password");
    user.setPrivateKey("pvtkey");
    user.setPort("--port=8443");
    user.setODXServerIP("127.0.0.1");
    controller.setExecutorPath(utility);
}
