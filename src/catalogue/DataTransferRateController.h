#pragma once

#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QStringList>

class BandWidthTestView;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The bandwidth test: measures the account's download or upload rate with
// the storage utility and shows it in a window of its own, as kilobits per
// second and as the time one gigabyte would take. One shared controller owns
// the window and the utility's runner.
//
// The window is idle (hidden), testing (the "in progress" panel, both buttons
// disabled) or showing a result (the result panel, both buttons enabled).
// Starting a test stops one that runs. An error from the utility shows one
// alert and closes the window, unless the user closed it during the test.
//
// The utility runs as every storage operation runs it (ODXOperationController):
// the password and the key reach it in owner-only files, never on its
// command line.
//
// The window is built in code; its parts are public, fixed once built, and
// carry their names as object names. Main thread only.
class DataTransferRateController : public ODXOperationController
{
    Q_OBJECT

public:
    // The shared controller, made on first use; it lives until the
    // application's end.
    static DataTransferRateController *sharedController();

    // The logged-in account (copied into userInfo()); the tests run with its
    // user name, password, private key, server address and account kind.
    void setUserInfo(const User &user);

    // The speed text of a reported rate ("<number><unit>"): the number times
    // 8 (8 when it is not positive) as "%1.2f" in 24 points, then " Kb/sec"
    // in 16 points, in black (rich text).
    static QString calculateDataRate(const QString &rate);
    // The time one gigabyte takes at the rate (the text less its four unit
    // characters, in kilobytes per second), in blue (rich text).
    static QString calulateTimePerGBForSpeed(const QString &rate);
    // The time text of a number of seconds: "%d hours %d mins", "%d hours",
    // "%d mins %d sec", "%d mins" or "%d sec".
    static QString timeTextForSeconds(quint32 seconds);

    // Shows the result; nothing when speed is empty.
    void upDateResult(const QString &speed, const QString &time, const QString &msg, const QString &title);
    // Shows the window with the "in progress" panel.
    void launchWindowWithName(const QString &title, const QString &msg);

    // Start a test (the login view's speed buttons).
    void getDownloadTransferRate(QObject *sender = nullptr);
    void getUploadTransferRate(QObject *sender = nullptr);
    void getDownloadRate();
    void getUploadRate();

    // The window's close action: stops a running test (its end then shows no
    // alert), enables the buttons and takes the window off the screen.
    void closeWindow(QObject *sender = nullptr);

    // The runner's end of a test.
    void odxTaskFinished(KVCommandExcecuter *runner) override;

    QWidget *window() const { return mTransferRateProgressWindow; }
    bool isClosed() const { return mIsClosed; }

    // The window's parts (declared in the order they are built: panels
    // before what they hold).
    QWidget *const mTransferRateProgressWindow;
    BandWidthTestView *const processingView;
    BandWidthTestView *const resultView;
    QLabel *const otlResultContainer; // frame of the result
    QLabel *const resultText;         // the speed
    QLabel *const otlClockImage;
    QLabel *const otlRatePerHour;     // the time for one gigabyte
    QLabel *const otlMsg;             // heading of the result
    QProgressBar *const otlProgressIndicator;
    QLabel *const otlProocessingMsg;  // text of the "in progress" panel
    QPushButton *const otlDownTest;
    QPushButton *const otlUpTest;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DataTransferRateController();
    ~DataTransferRateController() override;

    void startTest(bool download);
    void showAlert(const QString &message);
    QString alertMessageForError(const QString &errorText) const;
    void setButtonsEnabled(bool enabled);

    bool mIsClosed = false;
};
