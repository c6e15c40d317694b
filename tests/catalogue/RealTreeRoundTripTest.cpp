#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A generated tree with the hard cases of real folders (names like the
// drive's own files, backslashes, a name that is not UTF-8, an unreadable
// folder, items that change kind, private and open modes, links to files,
// folders and nowhere, a FIFO) is backed up through the engine and the
// storage utility, changed, backed up again and restored into an empty
// folder, with the catalogue fed as the views feed it. Every difference
// between the source and the restored tree is one that the session log or
// the session's per-file errors name.
namespace {

struct MainController : KVMainControllerProtocol
{
    User user;
    QString backupPath;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return "/Mac1"; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

struct Node
{
    mode_t mode = 0;
    struct timespec mtime {};
    QByteArray content; // a file's bytes or a link's target
    bool read = false;  // a folder whose entries could be listed
};

// Every entry below root by its relative path (bytes, as the names are);
// false when the folder cannot be listed.
bool walk(const QByteArray &root, const QByteArray &relative, QMap<QByteArray, Node> *nodes)
{
    DIR *dir = ::opendir((root + relative).constData());
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative + "/" + name;
        struct stat st {};
        if (::lstat((root + path).constData(), &st) != 0)
            continue;
        Node n;
        n.mode = st.st_mode;
        n.mtime = st.st_mtim;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t len = ::readlink((root + path).constData(), target, sizeof target);
            n.content = QByteArray(target, int(qMax<ssize_t>(len, 0)));
        } else if (S_ISREG(st.st_mode)) {
            QFile f(QFile::decodeName(root + path));
            const int fd = ::open((root + path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                n.content = f.readAll();
            else if (fd >= 0)
                ::close(fd);
        }
        nodes->insert(path, n);
        if (S_ISDIR(st.st_mode))
            (*nodes)[path].read = walk(root, path, nodes);
    }
    ::closedir(dir);
    return true;
}

// How the session log shows a path: bytes that are not UTF-8 as "\xHH".
QString shown(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x80 ? QString(QLatin1Char(c))
                        : QStringLiteral("\\x") + QString::number(uint(u), 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

class RealTreeRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bool changed = false;
        KVSupportFileManager::kvFileManager()->setDestinationDrive("Drive", &changed);
        ASSERT_TRUE(kwtest::beginDriveSession(home.path()));
        KVTiming::set("CatalogueJournalTick", 0.02);
        KVTiming::set("CatalogueJournalPause", 0);
        account = kwtest::driveAccountFolder();
        set = home.path() + "/set";
        target = home.path() + "/Restored";
        ODXRestoreSearch::install();
    }
    void TearDown() override
    {
        for (const QString &folder : {set + "/locked", target + "/set/locked"})
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        KVFolderSearch::setMaker(nullptr);
        kwtest::endDriveSession();
    }

    void file(const QString &relative, const QByteArray &bytes, mode_t mode = 0644)
    {
        ASSERT_TRUE(kwtest::writeFile(set + "/" + relative, bytes)) << relative.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(set + "/" + relative).constData(), mode), 0);
    }
    void link(const QString &relative, const QByteArray &to)
    {
        ASSERT_EQ(::symlink(to.constData(), QFile::encodeName(set + "/" + relative).constData()), 0);
    }

    // One session, its callbacks kept; the catalogue is fed with every
    // finished file, as the backup view does.
    void backUp()
    {
        ODXBackupManager engine;
        RecordingDelegate r;
        kwtest::prepareSessionEngine(engine, &r, false, "/", account + "/Mac1");
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !r.completions().isEmpty(); }, 120000));
        MainController controller;
        controller.user.setUserName("ann");
        controller.backupPath = account;
        auto catalogue = KavrinDBManager::create();
        catalogue->setMainController(&controller);
        for (const QVariantMap &p : r.progressList) {
            if (p.value("fileTransferedStatus").toString() == "Done" && !p.value("filename").toString().isEmpty())
                catalogue->addBackedUpFile(p.value("filename").toString());
        }
        catalogue->shutDown();
        catalogue->setMainController(nullptr);
        errors << r.fileErrors << r.errorFiles << r.completions();
        EXPECT_EQ(r.completions().size(), 1) << r.completions().join(' ').toStdString();
        if (expectSuccess) {
            EXPECT_EQ(r.completions().value(0), "success") << r.fileErrors.join('\n').toStdString();
        } else {
            // A file was left out (the name that is not UTF-8): the
            // session ends once, and not as a success.
            EXPECT_NE(r.completions().value(0), "success");
        }
    }

    // The restore road brings the whole set back into target.
    void restoreSet(RecordingDelegate &recorder)
    {
        ODXBackupManager engine;
        kwtest::prepareSessionEngine(engine, &recorder, true, target, account);
        engine.setFileFolderSetForOperation({QVariantMap{{"FileName", "Mac1" + set}, {"FileType", "Folder"}}});
        engine.startRestore();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !recorder.completions().isEmpty(); }, 120000));
    }

    // What the restore tree is shown for a folder of the set: name -> type.
    QMap<QString, QString> listing(const QString &relative)
    {
        struct Output : KVDatabaseWrapperDelegate
        {
            QVariant result;
            void queryFinishedWithOutput(const QVariant &output) override { result = output; }
        } output;
        KVDatabaseWrapper master;
        master.setDelegate(&output);
        EXPECT_TRUE(master.initializeDatabaseAtPath(account + "/LDBNew/", "ann", true));
        master.fetchChildrenForPath("Mac1" + set + relative);
        QMap<QString, QString> children;
        for (const QVariant &v : output.result.toList()) {
            // Folders come as full paths ending with "/", files as names.
            QString name = v.toMap().value("FileName").toString();
            if (name.endsWith('/'))
                name.chop(1);
            children.insert(name.section('/', -1), v.toMap().value("FileType").toString());
        }
        return children;
    }

    kwtest::TempHome home;
    QString account, set, target;
    QStringList errors;
    bool expectSuccess = false;
};

} // namespace

TEST_F(RealTreeRoundTrip, EveryDifferenceAfterBackupChangeBackupRestoreIsNamed)
{
    // Names like the drive's own files.
    file("Docs/notes.txt", "first notes");
    file("Docs/notes.txt_chk", "the user's own check");
    file("Docs/notes.txt_SVVER001", "the user's own slot");
    file("Docs/photo.jpg_THSML", "not a thumbnail");
    // Backslashes, quotes, blanks and non-ASCII in names.
    file("Back\\slash/a\\b.txt", "backslash");
    file("Back\\slash/it's 100% \u00fcn\u00efc\u00f8d\u00e9.txt", "quotes");
    // A name that is not UTF-8.
    const QByteArray latin1 = QFile::encodeName(set) + "/Latin/caf\xe9.txt";
    file("Latin/plain.txt", "plain");
    {
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    // A folder nobody may read (root reads it all the same).
    file("locked/inside.txt", "hidden");
    // Items that change kind.
    file("change/x", "x is a file");
    file("change/y/in.txt", "y is a folder");
    // Modes.
    file("modes/private/secret", "s", 0600);
    file("modes/run.sh", "#!/bin/sh\n", 0755);
    file("modes/open/readme", "r", 0644);
    ASSERT_EQ(::chmod(QFile::encodeName(set + "/modes/private").constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(set + "/modes/open").constData(), 0755), 0);
    // Links to a file, a folder and nowhere.
    file("links/real.txt", "real");
    link("links/to-file", "real.txt");
    link("links/to-folder", "../Docs");
    link("links/to-nothing", "no/such/place");
    // Empty folders, one inside another, private and open.
    ASSERT_TRUE(QDir().mkpath(set + "/empty/also-empty"));
    ASSERT_TRUE(QDir().mkpath(set + "/Docs/nothing-here"));
    ASSERT_EQ(::chmod(QFile::encodeName(set + "/Docs/nothing-here").constData(), 0700), 0);
    // Names at the length limit, one of them like a check file.
    const QString longName = "long/" + QString(246, 'n') + ".txt";
    const QString longEscaped = "long/" + QString(251, 'e') + "_chk";
    file(longName, "long, first");
    file(longEscaped, "escaped, first");
    // Times to the nanosecond.
    file("times/exact", "t");
    {
        const struct timespec t[2] = {{1600000000, 123456789}, {1600000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(set + "/times/exact").constData(), t, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(set + "/times").constData(), t, 0), 0);
    }
    // A FIFO.
    file("special/readme", "beside a pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(set + "/special/pipe").constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(set + "/locked").constData(), 0), 0);

    backUp();

    // Changes: contents, kinds and a mode.
    file("Docs/notes.txt", "second notes, longer");
    ASSERT_TRUE(QFile::remove(set + "/change/x"));
    file("change/x/a.txt", "x is a folder now");
    ASSERT_TRUE(QDir(set + "/change/y").removeRecursively());
    file("change/y", "y is a file now");
    ASSERT_EQ(::chmod(QFile::encodeName(set + "/modes/run.sh").constData(), 0700), 0);
    file(longName, "long, second and longer");
    file(longEscaped, "escaped, second and longer");

    backUp();

    RecordingDelegate recorder;
    ODXBackupManager engine;
    kwtest::prepareSessionEngine(engine, &recorder, true, target, account);
    engine.setFileFolderSetForOperation({QVariantMap{{"FileName", "Mac1" + set}, {"FileType", "Folder"}}});
    engine.startRestore();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !recorder.completions().isEmpty(); }, 120000));
    EXPECT_EQ(recorder.completions(), QStringList{"success"}) << recorder.fileErrors.join("\n").toStdString();
    errors << recorder.fileErrors << recorder.errorFiles;
    ::chmod(QFile::encodeName(set + "/locked").constData(), 0700);

    QMap<QByteArray, Node> source, restored;
    ::chmod(QFile::encodeName(set + "/locked").constData(), 0);
    walk(QFile::encodeName(set), "", &source);
    ::chmod(QFile::encodeName(set + "/locked").constData(), 0700);
    walk(QFile::encodeName(target + "/set"), "", &restored);
    ASSERT_FALSE(restored.isEmpty());

    QStringList differences;
    for (auto it = source.begin(); it != source.end(); ++it) {
        const auto there = restored.constFind(it.key());
        const Node &a = it.value();
        QString what;
        if (there == restored.constEnd())
            what = "missing";
        else if ((a.mode & S_IFMT) != (there->mode & S_IFMT))
            what = "of another kind";
        else if (!S_ISLNK(a.mode) && a.mode != there->mode)
            what = QString("mode %1 for %2").arg(there->mode, 0, 8).arg(a.mode, 0, 8);
        else if (a.content != there->content)
            what = "other content";
        else if (a.mtime.tv_sec != there->mtime.tv_sec || a.mtime.tv_nsec != there->mtime.tv_nsec)
            what = "another time";
        if (!what.isEmpty())
            differences << shown(it.key()) + ": " + what;
    }
    for (auto it = restored.begin(); it != restored.end(); ++it) {
        if (!source.contains(it.key()))
            differences << shown(it.key()) + ": not in the source";
    }

    const QString log = QString::fromUtf8(kwtest::readFile(SVLocalizedString("InteractiveSessionLog")))
                        + errors.join('\n');
    QStringList unnamed;
    for (const QString &d : differences) {
        const QString path = d.left(d.lastIndexOf(": "));
        // An entry inside a folder that was left out is named by that folder.
        bool named = false;
        for (QString p = path; !p.isEmpty() && !named; p = p.left(p.lastIndexOf('/')))
            named = log.contains(set + p);
        if (!named)
            unnamed << d;
    }
    // What diff and rsync see between the two trees: only what the log names.
    auto tool = [&](const QString &program, const QStringList &arguments) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
        return p.readAll();
    };
    const QByteArray setBytes = QFile::encodeName(set), restoredBytes = QFile::encodeName(target + "/set");
    auto relative = [&](QByteArray path) {
        for (const QByteArray &root : {setBytes, restoredBytes}) {
            if (path.startsWith(root + "/"))
                return path.mid(root.size());
        }
        return "/" + path;
    };
    QStringList toolLines;
    ::chmod(QFile::encodeName(set + "/locked").constData(), 0); // as it was backed up
    for (const QByteArray &line : tool("diff", {"-r", "--no-dereference", set, target + "/set"}).split('\n')) {
        if (line.isEmpty())
            continue;
        // The first line of each difference names it; the lines of a
        // content difference follow its "diff -r ..." line.
        QByteArray path;
        const QByteArray header = "diff -r --no-dereference ";
        if (line.startsWith("Only in ")) {
            const qsizetype colon = line.indexOf(": ", 8);
            path = line.mid(8, colon - 8) + "/" + line.mid(colon + 2);
        } else if (line.startsWith("diff: ")) {
            path = line.mid(6, line.indexOf(": ", 6) - 6);
        } else if (line.startsWith(header)) {
            path = line.mid(header.size(), line.indexOf(" " + restoredBytes) - header.size());
        } else if (line.startsWith("File ") || line.startsWith("Files ")) {
            path = line.mid(line.indexOf(' ') + 1, line.indexOf(' ', line.indexOf(' ') + 1) - line.indexOf(' ') - 1);
        } else {
            continue;
        }
        toolLines << "diff: " + shown(relative(path)) + " (" + QString::fromUtf8(line) + ")";
    }
    for (const QByteArray &line :
         tool("rsync", {"-a", "-n", "-i", "-c", "--delete", set + "/", target + "/set/"}).split('\n')) {
        if (line.isEmpty())
            continue;
        // "<flags> path" or "*deleting path"; rsync shows odd bytes as "\#ooo".
        QByteArray path = line.mid(line.indexOf(' ') + 1).trimmed();
        if (line.startsWith("rsync")) { // a message, the path in quotes
            const qsizetype open = line.indexOf('"');
            path = open < 0 ? QByteArray() : relative(line.mid(open + 1, line.indexOf('"', open + 1) - open - 1)).mid(1);
        }
        if (path.endsWith('/'))
            path.chop(1);
        for (qsizetype at = path.indexOf("\\#"); at >= 0; at = path.indexOf("\\#", at + 1))
            path.replace(at, 5, QByteArray(1, char(path.mid(at + 2, 3).toInt(nullptr, 8))));
        toolLines << "rsync: " + shown("/" + path) + " (" + QString::fromUtf8(line) + ")";
    }
    ::chmod(QFile::encodeName(set + "/locked").constData(), 0700);
    for (const QString &line : toolLines) {
        const QString path = line.mid(line.indexOf(' ') + 1).section(" (", 0, 0);
        bool named = false;
        for (QString p = path; !p.isEmpty() && !named; p = p.left(p.lastIndexOf('/')))
            named = log.contains(set + p);
        if (!named)
            unnamed << line;
    }

    EXPECT_TRUE(unnamed.isEmpty()) << "differences no log names:\n"
                                   << unnamed.join('\n').toStdString() << "\nall differences:\n"
                                   << differences.join('\n').toStdString();

    // What the drive's own files must never do: stand in for the user's.
    EXPECT_EQ(kwtest::readFile(target + "/set/Docs/notes.txt_chk"), "the user's own check");
    EXPECT_EQ(kwtest::readFile(target + "/set/Docs/notes.txt_SVVER001"), "the user's own slot");
    EXPECT_EQ(kwtest::readFile(target + "/set/Docs/notes.txt"), "second notes, longer");
    EXPECT_EQ(kwtest::readFile(target + "/set/change/x/a.txt"), "x is a folder now");
    EXPECT_EQ(kwtest::readFile(target + "/set/change/y"), "y is a file now");
    EXPECT_EQ(QFileInfo(target + "/set/links/to-nothing").symLinkTarget().isEmpty(), false);
    EXPECT_EQ(kwtest::readFile(target + "/set/" + longName), "long, second and longer");
    EXPECT_EQ(kwtest::readFile(target + "/set/" + longEscaped), "escaped, second and longer");
    EXPECT_TRUE(QFileInfo(target + "/set/empty/also-empty").isDir());
}

// Empty folders of the set (a private and an open one, and an empty folder
// inside an empty folder) are backed up, shown by the catalogue as folders
// and restored with their modes and times.
TEST_F(RealTreeRoundTrip, EmptyFoldersAreBackedUpListedAndRestored)
{
    expectSuccess = true;
    file("keep.txt", "k");
    struct Folder
    {
        const char *path;
        mode_t mode;
        qint64 mtime;
    };
    const Folder folders[] = {{"private", 0700, 1400000001}, {"open", 0755, 1400000002},
                              {"outer/inner", 0711, 1400000003}, {"outer", 0750, 1400000004}};
    for (const Folder &f : folders) {
        const QByteArray path = QFile::encodeName(set + "/" + f.path);
        ASSERT_TRUE(QDir().mkpath(set + "/" + f.path));
        ASSERT_EQ(::chmod(path.constData(), f.mode), 0);
        const struct timespec t[2] = {{f.mtime, 987654321}, {f.mtime, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), t, 0), 0);
    }
    backUp();

    const QMap<QString, QString> top = listing("");
    EXPECT_EQ(top.value("private"), "D") << QStringList(top.keys()).join(' ').toStdString();
    EXPECT_EQ(top.value("open"), "D");
    EXPECT_EQ(top.value("outer"), "D");
    EXPECT_EQ(listing("/outer").value("inner"), "D");

    RecordingDelegate recorder;
    restoreSet(recorder);
    EXPECT_EQ(recorder.completions(), QStringList{"success"}) << recorder.fileErrors.join("\n").toStdString();
    for (const Folder &f : folders) {
        struct stat a {}, b {};
        ASSERT_EQ(::lstat(QFile::encodeName(set + "/" + f.path).constData(), &a), 0);
        ASSERT_EQ(::lstat(QFile::encodeName(target + "/set/" + f.path).constData(), &b), 0) << f.path;
        EXPECT_EQ(a.st_mode, b.st_mode) << f.path;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << f.path;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << f.path;
    }
}
