#pragma once

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <gtest/gtest.h>

// The computer of the local tree tests: a temporary home, one ext4 volume
// mounted at the root, the volumes folder in the home, and "ann" as the
// account whose support files are used. Everything is set back afterwards.
class OneVolumeComputerTest : public ::testing::Test
{
protected:
    // homeTemplate as kwtest::TempHome takes it (empty: a home in the temporary
    // folder); tableName: the mount table's name in the home.
    explicit OneVolumeComputerTest(const QString &homeTemplate = QString(),
                                   const QString &tableName = QStringLiteral("mountinfo"))
        : mHome(homeTemplate.isEmpty() ? kwtest::TempHome() : kwtest::TempHome(homeTemplate)), mTableName(tableName)
    {
    }

    void SetUp() override
    {
        SVConfigurationTable::reset();
        mVolumes = mHome.path() + "/Volumes";
        const QString folder = mVolumes;
        KVVolumes::setSettingsSource([folder] { return KVVolumes::Settings{folder, QStringLiteral("Computer")}; });
        mTable = mHome.path() + '/' + mTableName;
        ASSERT_TRUE(kwtest::writeFile(mTable, "22 1 259:2 / / rw - ext4 /dev/sda1 rw\n"));
        KVVolumes::setMountTablePath(mTable);
        ASSERT_TRUE(KVVolumes::refresh());
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    }
    void TearDown() override
    {
        SVConfigurationTable::setTablePath(QString());
        KVVolumes::setMountTablePath(QString());
        KVVolumes::setSettingsSource({});
    }

    kwtest::TempHome mHome;
    QString mVolumes;
    QString mTable;

private:
    QString mTableName;
};
