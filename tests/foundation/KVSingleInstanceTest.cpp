/*
 * Checks that only one copy of the program runs per socket path. The first claim succeeds and
 * listens; a later claim on the same path fails and makes the first emit activationRequested. A
 * socket file without a listener must not block a new claim.
 */
#include "foundation/KVSingleInstance.h"

#include "KWTestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TEST(KVSingleInstanceTest, ASecondStartAsksTheFirstToShowItselfAndEnds)
{
    kwtest::TempHome home;
    const QString socket = home.dataDir() + "/kavrin-wanderly/.main-application";
    KVSingleInstance first(socket);
    ASSERT_TRUE(first.claim());
    // The folder holding the socket must not be readable by other users.
    EXPECT_EQ(QFileInfo(QFileInfo(socket).absolutePath()).permissions() & QFileDevice::ReadOther, 0);
    QSignalSpy shown(&first, &KVSingleInstance::activationRequested);

    KVSingleInstance second(socket);
    EXPECT_FALSE(second.claim());
    // Both copies live in this thread, so the first can answer only while wait runs the event
    // loop.
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(shown.count(), 1);

    // Another user's home (here: another folder) is another copy.
    kwtest::TempHome other;
    KVSingleInstance elsewhere(other.dataDir() + "/kavrin-wanderly/.main-application");
    EXPECT_TRUE(elsewhere.claim());
}

TEST(KVSingleInstanceTest, TheSocketOfACopyThatDiedDoesNotKeepTheNextFromStarting)
{
    kwtest::TempHome home;
    const QString socket = home.dataDir() + "/kavrin-wanderly/.main-application";
    // Creates the folder, because bind does not make missing parent folders.
    ASSERT_TRUE(kwtest::writeFile(home.dataDir() + "/kavrin-wanderly/placeholder", ""));
    // A bound socket whose owner is gone: the file stays, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socket.toLocal8Bit();
    // Strictly less, so that the zero-filled address keeps a terminating zero after the path.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socket));

    KVSingleInstance next(socket);
    EXPECT_TRUE(next.claim());
    // Shows that the new copy really listens and did not merely ignore the dead socket.
    KVSingleInstance after(socket);
    EXPECT_FALSE(after.claim());
}
