/*
 * Checks how the main controller prepares an operation before it runs. The shell supplies a filled
 * account, setUserAndProxyToObject copies from it into the operation, and the operation records
 * what it was given: account fields, proxy settings file and program path. The port is the
 * exception, as it comes from the port file and not from the account. The same run is made for an
 * ODX account and for one that is not, since proxy and program depend on that flag.
 */
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Only the account matters here. It is handed out by reference, so the controller reads the very
// object that fill wrote to.
class Shell : public KVMainControllerProtocol
{
public:
    User account;
    User &userObject() override { return account; }
    QString mpcName() override { return QString(); }
    QString currentBackupPath() override { return QString(); }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// Keeps lists instead of single values, so a setter called twice, or not at all, shows up in the
// comparison.
class Operation : public KVUserAndProxyTarget
{
public:
    User record;
    QStringList proxyFiles;
    QStringList executors;
    User &userInfo() override { return record; }
    void setProxyObjectWithSettingsFile(const QString &path) override { proxyFiles << path; }
    void setExecutorPath(const QString &path) override { executors << path; }
};

// The text values all differ, so two fields swapped while copying would be noticed. The port
// "--port=1" is a decoy: the operation must end up with "--port=8443" from the port file.
void fill(User &user, bool odx)
{
    user.setUserName("alice");
    user.setPassword("clear-pw");
    user.setPrivateKey("pvtkey");
    user.setPort("--port=1");
    user.setODXServerIP("127.0.0.1");
    user.setWebServerIP("127.0.0.2");
    user.setMEncodedKey("enc-key");
    user.setMEncodedPassword("enc-pw");
    user.setODXUser(odx);
    user.setIsBusinessUser(true);
    user.setISDefaultKey(true);
    user.setLoggedUserName("typed");
    user.setLoggedPassword("typed-pw");
    user.setMPCName("Desk");
}

TEST(KVMainControllerProtocolTest, PreparesAnOperationWithTheAccountItsProxyAndItsProgram)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    // The folder of the port file is made first, because the new home starts without it and
    // writePort needs somewhere to write.
    const QString portFile = SVLocalizedString("PortFilePath");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(portFile).absolutePath()));
    SVUtility::writePort("8443");
    const QString proxyFile = KVSupportFileManager::kvFileManager()->pathForApplicationFile(56);
    ASSERT_FALSE(proxyFile.isEmpty());
    // If both keys led to the same program, the executor check below could not tell the two
    // branches apart.
    ASSERT_NE(SVLocalizedString("ExecuterPathODX"), SVLocalizedString("ExecuterPath"));

    for (bool odx : {true, false}) {
        Shell shell;
        fill(shell.account, odx);
        Operation op;
        shell.setUserAndProxyToObject(op);
        const User &r = op.record;
        EXPECT_EQ(QStringList({r.UserName(), r.Password(), r.PrivateKey(), r.Port(), r.ODXServerIP(),
                               r.WebServerIP(), r.mEncodedKey(), r.mEncodedPassword()}),
                  QStringList({"alice", "clear-pw", "pvtkey", "--port=8443", "127.0.0.1", "127.0.0.2", "enc-key",
                               "enc-pw"}));
        EXPECT_EQ(r.isODXUser(), odx);
        EXPECT_TRUE(r.isBusinessUser());
        EXPECT_TRUE(r.isDefaultKey());
        // What the operations do not use stays behind.
        EXPECT_EQ(QStringList({r.LoggedUserName(), r.LoggedPassword(), r.mMPCName()}), QStringList({"", "", ""}));
        // An ODX account gets the proxy file exactly once; for the other kind the setter must not
        // be called at all.
        EXPECT_EQ(op.proxyFiles, odx ? QStringList{proxyFile} : QStringList{});
        EXPECT_EQ(op.executors, QStringList{SVLocalizedString(odx ? "ExecuterPathODX" : "ExecuterPath")});
    }
}

} // namespace
