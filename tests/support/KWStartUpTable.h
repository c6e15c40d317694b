#pragma once

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace kwtest {

// Starts the program with a configuration table that is missing, truncated
// or not a table, in an empty working folder: each time it must stop at
// once with a failure status and a message that names the table, and leave
// nothing behind (no folder or link named after a key).
inline void expectStopsWithoutItsTable(const QString &program, const QString &goodTable)
{
    kwtest::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray whole = readFile(goodTable);
    ASSERT_GT(whole.size(), 100) << goodTable.toStdString();
    const QString work = dir.filePath("work");
    ASSERT_TRUE(QDir().mkpath(work));
    const struct
    {
        const char *name;
        QByteArray bytes; // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"truncated", whole.left(whole.size() / 2)},
        {"not a table", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = dir.filePath(QStringLiteral("table-%1.plist").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(writeFile(table, c.bytes));
        }
        QProcess p;
        p.setProcessEnvironment(environmentWith({"KW_CONFIG_TABLE=" + table, "HOME=" + dir.filePath("home")}));
        p.setWorkingDirectory(work);
        p.start(program, {});
        const bool ended = p.waitForFinished(30000);
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "still running";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(table)) << err.toStdString();
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

} // namespace kwtest
