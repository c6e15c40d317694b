// Golden runs of the adapter program in front of a scripted rsync: each case
// folder under golden/ holds the adapter's command line and what rsync prints
// and returns; the files beside them pin the rsync command line the adapter
// builds, its standard output, its error output (also its error log), its
// exit status and the size files of a dry run. An optional "env" file sets
// variables of the adapter's environment.
// KW_UPDATE_GOLDEN=1 rewrites the expected files from the actual run.

#include "KWTestSupport.h"

#include <QDir>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

QString goldenDir()
{
    return QStringLiteral(KW_TEST_SOURCE_DIR "/golden");
}

std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    for (const QString &name : QDir(goldenDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

QByteArray replaceMarker(QByteArray args)
{
    const qsizetype at = args.indexOf("--out-format=");
    if (at < 0)
        return args;
    const qsizetype start = at + 13;
    const qsizetype end = args.indexOf("%i", start);
    if (end < 0)
        return args;
    const QByteArray marker = args.mid(start, end - start);
    return args.replace(marker, "@M@");
}

class RsyncAdapterGolden : public ::testing::TestWithParam<std::string>
{
};

TEST_P(RsyncAdapterGolden, PinsCommandLineOutputAndFiles)
{
    const QString dir = goldenDir() + '/' + QString::fromStdString(GetParam());
    kwtest::TempDir op;
    ASSERT_TRUE(op.isValid());
    const QString opPath = op.path();
    auto withOp = [&](QByteArray text) { return text.replace("@OP@", opPath.toUtf8()); };

    QStringList args;
    for (const QByteArray &line : kwtest::readFile(dir + "/command").split('\n')) {
        if (!line.isEmpty())
            args << QString::fromUtf8(withOp(line));
    }
    ASSERT_FALSE(args.isEmpty());
    kwtest::writeFile(opPath + "/intCancel", "1");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_RSYNC_PROGRAM", QStringLiteral(KW_TEST_SOURCE_DIR "/fake-rsync.sh"));
    env.insert("FAKE_RSYNC_RECORD", opPath + "/rsync");
    if (QFile::exists(dir + "/stdout.in"))
        env.insert("FAKE_RSYNC_STDOUT", dir + "/stdout.in");
    if (QFile::exists(dir + "/stderr.in"))
        env.insert("FAKE_RSYNC_STDERR", dir + "/stderr.in");
    env.insert("FAKE_RSYNC_EXIT", QString::fromUtf8(kwtest::readFile(dir + "/exit").trimmed()));
    for (const char *e : {"A", "B"}) {
        env.insert(QStringLiteral("KW_RSYNC_LIST_%1").arg(e), opPath + "/List" + e);
        env.insert(QStringLiteral("KW_RSYNC_INCLIST_%1").arg(e), opPath + "/IncList" + e);
        env.insert(QStringLiteral("KW_RSYNC_SIZE_%1").arg(e), opPath + "/Size" + e);
    }

    // A case may change the environment ("NAME=value" lines, @OP@ allowed).
    for (const QByteArray &line : kwtest::readFile(dir + "/env").split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(withOp(line.mid(eq + 1))));
    }

    QProcess adapter;
    adapter.setProcessEnvironment(env);
    adapter.start(kwtest::binDir() + "/kw-rsync-adapter", args);
    ASSERT_TRUE(adapter.waitForFinished(60000));
    ASSERT_EQ(adapter.exitStatus(), QProcess::NormalExit);

    QMap<QString, QByteArray> actual;
    actual["args"] = QFile::exists(opPath + "/rsync.args")
        ? replaceMarker(kwtest::readFile(opPath + "/rsync.args")).replace(opPath.toUtf8(), "@OP@")
        : QByteArray("(rsync not run)\n");
    actual["stdout"] = adapter.readAllStandardOutput();
    actual["stderr"] = adapter.readAllStandardError();
    actual["status"] = QByteArray::number(adapter.exitCode()) + '\n';
    for (const char *file : {"ListB", "IncListB", "SizeB"}) {
        if (QFile::exists(opPath + '/' + file))
            actual[file] = kwtest::readFile(opPath + '/' + file);
    }

    const bool update = qEnvironmentVariableIntValue("KW_UPDATE_GOLDEN") == 1;
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        const QString expectedPath = dir + '/' + it.key();
        if (update)
            kwtest::writeFile(expectedPath, it.value());
        EXPECT_TRUE(QFile::exists(expectedPath)) << "no expected file " << it.key().toStdString();
        EXPECT_EQ(kwtest::readFile(expectedPath).toStdString(), it.value().toStdString())
            << GetParam() << ": " << it.key().toStdString();
    }
    // Expected size files must have been written.
    for (const char *file : {"ListB", "IncListB", "SizeB"}) {
        if (QFile::exists(dir + '/' + file)) {
            EXPECT_TRUE(actual.contains(file)) << file << " was not written";
        }
    }
    // The error log holds exactly what went to standard error.
    const QStringList errlog = args.filter("--errlog-from=");
    if (errlog.size() == 1 && actual["args"] != "(rsync not run)\n") {
        const QString path = errlog.first().mid(QStringLiteral("--errlog-from=").size());
        EXPECT_EQ(kwtest::readFile(path).toStdString(), actual["stderr"].toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RsyncAdapterGolden, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
