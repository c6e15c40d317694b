/*
 * Checks the hand-over to a monitor that is not yet running: openPreferences has to put its word
 * into the launch file and then start the monitor program. The opener stands in for the desktop
 * and reads the launch file at the moment of launch, so the test proves the order of the two steps
 * and not just their results.
 */
#include "foundation/KVMonitorHandOver.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class Opener : public KVOpener
{
public:
    bool openURL(const QUrl &) override { return false; }
    bool openFile(const QString &) override { return false; }
    bool launchApplication(const QString &path) override
    {
        // The word is in place before the monitor starts.
        wordAtLaunch = kwtest::readFile(launchFile);
        launched << path;
        return true;
    }
    QString launchFile;
    QByteArray wordAtLaunch;
    QStringList launched;
};

} // namespace

TEST(KVMonitorHandOverTest, AMonitorThatIsNotRunningStartsWithItsWordInPlace)
{
    kwtest::TempHome home;
    const QString monitor = home.path() + "/bin/monitor";
    // The script is never run, since the opener only notes its path.
    ASSERT_TRUE(kwtest::writeFile(monitor, "#!/bin/sh\n"));
    QFile::setPermissions(monitor, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString launch = home.path() + "/data/.launch";
    ASSERT_TRUE(kwtest::useTableWith(home.path(), {{"MonitorExecPath", monitor}, {"MonitorLaunchFilePath", launch}}));
    auto opener = std::make_shared<Opener>();
    // Must be set before openPreferences, because launchApplication reads this path when it is
    // called.
    opener->launchFile = launch;
    KVWorkspaceExtensions::setOpener(opener);

    EXPECT_FALSE(KVMonitorHandOver::isMonitorRunning());
    KVMonitorHandOver::openPreferences("ViewExclude");
    EXPECT_EQ(opener->launched, QStringList({monitor}));
    EXPECT_EQ(opener->wordAtLaunch, "ViewExclude");

    KVWorkspaceExtensions::setOpener(nullptr);
    SVConfigurationTable::setTablePath(QString());
}
