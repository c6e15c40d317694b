#include <QApplication>
#include <gmock/gmock.h>

// Every test program runs with a QApplication on the offscreen platform, so
// widgets, timers and queued calls work without a display.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
