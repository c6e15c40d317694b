/*
 * Runs a download or upload rate test through the storage utility and turns the rate it reports
 * into a speed and a time per gigabyte. A button click ends in startTest, which stops a running
 * test, switches the window to its progress panel and hands the arguments to the runner.
 * odxTaskFinished later parses the output line by line and either fills the result panel or alerts
 * and closes the window. The window title set at the start carries the kind of test to the end, so
 * nothing else may change it while a test runs; mIsClosed carries the user's close in the same
 * way.
 */
#include "catalogue/DataTransferRateController.h"

#include "catalogue/BandWidthTestView.h"
#include "engine/FileTransferRateData.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace {

// Both panels take the same frame: x is (440 - 400) / 2 = 20 and y is 64, below the buttons, which
// end at 18 + 30 = 48. They cover each other, so at most one may be visible at a time.
constexpr int kWindowWidth = 440;
constexpr int kWindowHeight = 320;
constexpr int kPanelTop = 64;
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 236;
// Length of the unit that ends a reported rate; calulateTimePerGBForSpeed cuts this many
// characters off without looking at them.
constexpr int kUnitLength = 4;
constexpr double kKilobytesPerGigabyteInverse = 9.5367431640625e-7; // 1 / 1,048,576
// The largest quint32. A longer time is cut to it before the conversion, since converting a double
// beyond the range of the target integer is undefined.
constexpr double kMaxSeconds = 4294967295.0;

// Titles while a test runs. odxTaskFinished tells a download from an upload by comparing the
// window title with kDownloadTitle, so the two must differ.
const QLatin1String kDownloadTitle(" ");
const QLatin1String kUploadTitle("");

// Hands out the pointer by reference, so that sharedController can set it and the exit routine can
// clear it after the delete.
DataTransferRateController *&sharedInstance()
{
    static DataTransferRateController *instance = nullptr;
    return instance;
}

// The number at the start of the text, as a reader of numbers in text takes
// it: blanks skipped, then sign, digits, point, digits and exponent as far as
// they go; 0 when there is none.
double leadingNumber(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n'))
        ++i;
    const qsizetype start = i;
    if (i < n && (bytes[i] == '+' || bytes[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && bytes[i] >= '0' && bytes[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && bytes[i] == '.') {
        ++i;
        while (i < n && bytes[i] >= '0' && bytes[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number: "-.x" ends here with 0.
    if (digits == 0)
        return 0;
    // The exponent counts only when a digit follows it: "2e3" gives 2000, while "2e" and "2e+k"
    // leave i at the letter and give 2.
    if (i < n && (bytes[i] == 'e' || bytes[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < n && (bytes[j] == '+' || bytes[j] == '-'))
            ++j;
        if (j < n && bytes[j] >= '0' && bytes[j] <= '9') {
            while (j < n && bytes[j] >= '0' && bytes[j] <= '9')
                ++j;
            i = j;
        }
    }
    // An overflowing number such as "1e999" becomes 0, so the callers' tests for a positive value
    // cover it too.
    bool ok = false;
    const double value = bytes.mid(start, i - start).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

QString styled(const QString &text, int points, const QString &colour)
{
    // Colour and text go in together in one arg call, so a percent sign followed by a digit in the
    // text is not taken for a placeholder.
    return QStringLiteral("<span style=\"font-family:'Lucida Grande'; font-size:%1pt; color:%2;\">%3</span>")
        .arg(points)
        .arg(colour, text);
}

QLabel *makeLabel(QWidget *parent, const char *name, const QRect &frame)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(frame);
    return label;
}

BandWidthTestView *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new BandWidthTestView(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry((kWindowWidth - kPanelWidth) / 2, kPanelTop, kPanelWidth, kPanelHeight);
    return panel;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &title, int x)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    button->setGeometry(x, 18, 190, 30);
    return button;
}

QWidget *makeWindow()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("mTransferRateProgressWindow"));
    window->setFixedSize(kWindowWidth, kWindowHeight);
    return window;
}

QProgressBar *makeIndicator(QWidget *parent)
{
    auto *indicator = new QProgressBar(parent);
    indicator->setObjectName(QStringLiteral("otlProgressIndicator"));
    indicator->setGeometry(60, 130, kPanelWidth - 120, 16);
    indicator->setTextVisible(false);
    // Range 0 to 1 keeps the bar still; launchWindowWithName sets 0 to 0, which Qt shows as a busy
    // bar.
    indicator->setRange(0, 1);
    return indicator;
}

} // namespace

DataTransferRateController *DataTransferRateController::sharedController()
{
    DataTransferRateController *&instance = sharedInstance();
    if (!instance) {
        instance = new DataTransferRateController();
        // Gone with the application, while its windows can still be deleted.
        qAddPostRoutine([] {
            delete sharedInstance();
            sharedInstance() = nullptr;
        });
    }
    return instance;
}

// Members are initialised in the order of their declaration in the class, whatever the order here,
// so the window must be declared before the panels and each panel before the parts it is parent
// to. Through these parent links the window owns all of them.
DataTransferRateController::DataTransferRateController()
    : ODXOperationController(false)
    , mTransferRateProgressWindow(makeWindow())
    , processingView(makePanel(mTransferRateProgressWindow, "processingView"))
    , resultView(makePanel(mTransferRateProgressWindow, "resultView"))
    , otlResultContainer(makeLabel(resultView, "otlResultContainer", QRect(20, 44, kPanelWidth - 40, 84)))
    , resultText(makeLabel(otlResultContainer, "resultText", QRect(0, 0, kPanelWidth - 40, 84)))
    , otlClockImage(makeLabel(resultView, "otlClockImage", QRect(24, 150, 48, 48)))
    , otlRatePerHour(makeLabel(resultView, "otlRatePerHour", QRect(84, 140, kPanelWidth - 104, 68)))
    , otlMsg(makeLabel(resultView, "otlMsg", QRect(20, 12, kPanelWidth - 40, 26)))
    , otlProgressIndicator(makeIndicator(processingView))
    , otlProocessingMsg(makeLabel(processingView, "otlProocessingMsg", QRect(20, 80, kPanelWidth - 40, 30)))
    , otlDownTest(makeButton(mTransferRateProgressWindow, "otlDownTest", QStringLiteral("Download Speed"), 24))
    , otlUpTest(makeButton(mTransferRateProgressWindow, "otlUpTest", QStringLiteral("Upload Speed"), 226))
{
    KVImages::setPatternBackground(mTransferRateProgressWindow, QStringLiteral("LoginWinBg.png"));

    otlResultContainer->setPixmap(KVImages::imageNamed(QStringLiteral("resultContainer.png")));
    otlResultContainer->setScaledContents(true);
    otlClockImage->setPixmap(KVImages::imageNamed(QStringLiteral("clock.png")));
    otlClockImage->setScaledContents(true);

    resultText->setTextFormat(Qt::RichText);
    resultText->setAlignment(Qt::AlignCenter);
    otlRatePerHour->setTextFormat(Qt::RichText);
    otlRatePerHour->setWordWrap(true);
    otlRatePerHour->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    otlMsg->setTextFormat(Qt::PlainText);
    QFont heading = otlMsg->font();
    heading.setBold(true);
    otlMsg->setFont(heading);
    otlProocessingMsg->setTextFormat(Qt::PlainText);
    otlProocessingMsg->setAlignment(Qt::AlignCenter);
    otlProocessingMsg->setAutoFillBackground(false);

    // A child hidden explicitly stays hidden when its window is shown, so neither panel appears
    // until launchWindowWithName or upDateResult shows it.
    resultView->hide();
    processingView->hide();

    connect(otlDownTest, &QPushButton::clicked, this, [this] { getDownloadTransferRate(otlDownTest); });
    connect(otlUpTest, &QPushButton::clicked, this, [this] { getUploadTransferRate(otlUpTest); });
    // The window is a plain QWidget without a closeEvent of its own, so its close is caught from
    // outside in eventFilter.
    mTransferRateProgressWindow->installEventFilter(this);
}

DataTransferRateController::~DataTransferRateController()
{
    // The delegate is cleared before the stop, so that a report of the stopped run cannot reach a
    // controller that is being destroyed.
    mCommandExe->setDelegate(nullptr);
    mCommandExe->stopProcess();
    mTransferRateProgressWindow->removeEventFilter(this);
    // The window has no parent, so it must be deleted here; its panels, labels and buttons go with
    // it.
    delete mTransferRateProgressWindow;
}

void DataTransferRateController::setUserInfo(const User &user)
{
    // Copied field by field: a value of User that is not listed here keeps what userInfo() held
    // before.
    User &own = userInfo();
    own.setUserName(user.UserName());
    own.setPassword(user.Password());
    own.setPort(user.Port());
    own.setODXServerIP(user.ODXServerIP());
    own.setWebServerIP(user.WebServerIP());
    own.setPrivateKey(user.PrivateKey());
    own.setISDefaultKey(user.isDefaultKey());
    own.setODXUser(user.isODXUser());
    own.setIsBusinessUser(user.isBusinessUser());
}

// A rate of 12.5 gives 12.5 * 8, shown as "100.00 Kb/sec". The unit needs no cutting, as
// leadingNumber stops at it. A missing, zero or negative number shows 8.00, the speed for a rate
// of 1, which agrees with the fixed time in calulateTimePerGBForSpeed.
QString DataTransferRateController::calculateDataRate(const QString &rate)
{
    const double value = leadingNumber(rate);
    const double shown = value > 0 ? value * 8 : 8;
    const QString ink = QGuiApplication::palette().color(QPalette::WindowText).name();
    return styled(QString::asprintf("%1.2f", shown), 24, ink) + styled(QStringLiteral(" Kb/sec"), 16, ink);
}

// Shows hours with minutes, or minutes with seconds, and drops the rest without rounding: 3700
// gives "1 hours 1 mins" (40 seconds dropped), 3630 gives "1 hours", 125 gives "2 mins 5 sec" and
// 0 gives "0 sec".
QString DataTransferRateController::timeTextForSeconds(quint32 seconds)
{
    const quint32 hours = seconds / 3600;
    const quint32 rest = seconds % 3600;
    const quint32 minutes = rest / 60;
    const quint32 secs = rest % 60;
    if (hours > 0)
        return minutes > 0 ? QStringLiteral("%1 hours %2 mins").arg(hours).arg(minutes)
                           : QStringLiteral("%1 hours").arg(hours);
    if (minutes > 0)
        return secs > 0 ? QStringLiteral("%1 mins %2 sec").arg(minutes).arg(secs)
                        : QStringLiteral("%1 mins").arg(minutes);
    return QStringLiteral("%1 sec").arg(secs);
}

QString DataTransferRateController::calulateTimePerGBForSpeed(const QString &rate)
{
    // The rate must end in its four-character unit: a bare "5000" would be cut to nothing and
    // count as 0, and so does a text shorter than the unit.
    const double value = rate.size() >= kUnitLength ? leadingNumber(rate.chopped(kUnitLength)) : 0;
    QString text;
    if (value <= 0) {
        // The time at a rate of 1: 1,048,576 seconds are 291 hours and 976 seconds, of which 16
        // whole minutes are shown.
        text = QStringLiteral("%1 hours %2 mins").arg(291).arg(16);
    } else {
        // A rate of 512 gives 1,048,576 / 512 = 2048 seconds, shown as "34 mins 8 sec". A tiny
        // rate can make the quotient huge or infinite, which the cap below catches; a rate above
        // 1,048,576 truncates to 0 seconds.
        double seconds = std::trunc(1.0 / (value * kKilobytesPerGigabyteInverse));
        if (!(seconds >= 0))
            seconds = 0;
        seconds = std::min(seconds, kMaxSeconds);
        text = timeTextForSeconds(quint32(seconds));
    }
    return QStringLiteral("<span style=\"color:%2;\">%1</span>").arg(text, QGuiApplication::palette().color(QPalette::Link).name());
}

void DataTransferRateController::setButtonsEnabled(bool enabled)
{
    otlDownTest->setEnabled(enabled);
    otlUpTest->setEnabled(enabled);
}

void DataTransferRateController::upDateResult(const QString &speed, const QString &time, const QString &msg,
                                              const QString &title)
{
    // An empty speed leaves the window as it is, progress panel and disabled buttons included, so
    // odxTaskFinished deals with that case before it calls here.
    if (speed.isEmpty())
        return;
    mTransferRateProgressWindow->setWindowTitle(title);
    otlProgressIndicator->setRange(0, 1);
    otlProgressIndicator->reset();
    processingView->hide();
    resultText->setText(speed);
    otlRatePerHour->setText(time);
    otlMsg->setText(msg);
    // Shows the panel only: a window that was closed in the meantime stays hidden.
    resultView->show();
    setButtonsEnabled(true);
    mTransferRateProgressWindow->update();
}

void DataTransferRateController::launchWindowWithName(const QString &title, const QString &msg)
{
    // The old result is hidden and cleared first, so that it neither covers the progress panel nor
    // reappears with the next result.
    resultView->hide();
    resultText->clear();
    otlRatePerHour->clear();
    mTransferRateProgressWindow->setWindowTitle(title);
    otlProocessingMsg->setText(msg);
    otlProgressIndicator->setRange(0, 0); // spins
    processingView->show();
    mTransferRateProgressWindow->update();
    mTransferRateProgressWindow->show();
    mTransferRateProgressWindow->raise();
    mTransferRateProgressWindow->activateWindow();
}

void DataTransferRateController::getDownloadTransferRate(QObject *sender)
{
    (void)sender;
    getDownloadRate();
}

void DataTransferRateController::getUploadTransferRate(QObject *sender)
{
    (void)sender;
    getUploadRate();
}

void DataTransferRateController::getDownloadRate()
{
    startTest(true);
}

void DataTransferRateController::getUploadRate()
{
    startTest(false);
}

void DataTransferRateController::startTest(bool download)
{
    // One runner serves both kinds of test, so a running one has to stop before runUtility starts
    // the next.
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
    // A test stopped by closing the window has no end to report any more:
    // the new start replaces its run.
    mIsClosed = false;

    // A click has already toggled its checkable button, so both states are set outright.
    // setChecked emits no clicked signal, so this starts no further test.
    otlDownTest->setChecked(!download);
    otlUpTest->setChecked(download);
    setButtonsEnabled(false);

    if (download)
        launchWindowWithName(kDownloadTitle, QStringLiteral("Download bandwidth test is in progress..."));
    else
        launchWindowWithName(kUploadTitle, QStringLiteral("Upload bandwidth test is in progress..."));

    // The report of a replaced run returns early from odxTaskFinished without reaching endRun, so
    // the start calls it itself, before it makes the new password and key arguments.
    endRun();
    const QString password = passwordArgument();
    const QString key = keyArgument();
    const QString remote = remoteTarget(QStringLiteral("/"));
    // Both lists ask for XML output, which odxTaskFinished hands to the parser. They place the
    // rate option, the key and the password in different orders; the remote target comes last in
    // both.
    QStringList arguments;
    if (download)
        arguments = {QStringLiteral("--xml-output"), key, password, QStringLiteral("--trf-downrate"), remote};
    else
        arguments = {QStringLiteral("--xml-output"), QStringLiteral("--trf-uprate"), password, key, remote};

    // The path is chosen at each start, so a change of account kind takes effect with the next
    // test.
    setExecutorPath(SVLocalizedString(mUserObject->isODXUser() ? QStringLiteral("ExecuterPathODX")
                                                               : QStringLiteral("ExecuterPath")));
    runUtility(arguments, 0);
}

void DataTransferRateController::closeWindow(QObject *sender)
{
    (void)sender;
    // The flag is set before the stop, so that a report arriving during it already finds the flag
    // and shows no alert. Without a running test it stays as it was, as no report is due.
    if (mCommandExe->isRunning()) {
        mIsClosed = true;
        mCommandExe->stopProcess();
    }
    setButtonsEnabled(true);
    mTransferRateProgressWindow->hide();
}

// Looks for fixed, case-sensitive fragments in the utility's error text; the first that fits wins.
// Other errors get the general message, so the raw text is not shown to the user.
QString DataTransferRateController::alertMessageForError(const QString &errorText) const
{
    if (errorText.contains(QLatin1String("account is under maintenance")))
        return QStringLiteral("Your account is under maintenance. Try later.");
    if (errorText.contains(QLatin1String("encryption verification failed")))
        return QStringLiteral("Enter a valid encryption Key");
    if (errorText.contains(QLatin1String("@ERROR: protocol version mismatch"))) {
        const QString site = SVLocalizedString(SVUtility::isKavrinApplication()
                                                   ? QStringLiteral("KavrinWebSiteAddress")
                                                   : QStringLiteral("SolvaneWebSiteAddress"));
        return QStringLiteral("You are currently using an older version of the application. Download and "
                              "install the latest version from")
               + QLatin1Char(' ') + site;
    }
    return QStringLiteral("Unable to retrieve the information. Try later.");
}

void DataTransferRateController::showAlert(const QString &message)
{
    AlertPaneWindowController pane(SVLocalizedString(QStringLiteral("OK")), QString(), QString(), nullptr);
    pane.displayMessage(message, SVLocalizedString(QStringLiteral("ApplicationName")), true);
}

void DataTransferRateController::odxTaskFinished(KVCommandExcecuter *runner)
{
    // A report while the runner runs a child belongs to a run that a newer
    // test replaced.
    if (!runner || runner->isRunning())
        return;
    // This must follow the guard above: for a replaced run it would end the one that has just
    // started.
    endRun();
    // Read before upDateResult replaces the title.
    const bool download = mTransferRateProgressWindow->windowTitle() == kDownloadTitle;

    // Error text decides before the output: a run that reported both a rate and an error shows no
    // rate.
    const QString errorText = runner->errorStr();
    if (!errorText.isEmpty()) {
        if (!mIsClosed)
            showAlert(alertMessageForError(errorText));
        mIsClosed = false;
        // The runner has stopped by now, so closeWindow only enables the buttons and hides the
        // window, and mIsClosed stays false.
        closeWindow(nullptr);
        return;
    }

    QString speed;
    QString time;
    const QStringList lines = runner->outStr().split(QLatin1Char('\n'));
    // The last record with a rate wins, and time and speed come from that same record. A rate of
    // 256 with its unit gives "2048.00 Kb/sec" and 4096 seconds, shown as "1 hours 8 mins".
    for (const QString &line : lines) {
        FileTransferRateData record;
        if (SVSYNCParser::ParseLineStr(line, record, 5) != 0)
            continue;
        const QString rate = record.FileTransferRate();
        if (rate.isEmpty())
            continue;
        time = QStringLiteral("It will take ") + calulateTimePerGBForSpeed(rate)
               + (download ? QStringLiteral(" to download 1GB of data") : QStringLiteral(" to upload 1GB of data"));
        speed = calculateDataRate(rate);
    }

    if (speed.isEmpty()) {
        // No rate at all: the test cannot show anything, so it says so
        // rather than spin on.
        if (!mIsClosed)
            showAlert(QStringLiteral("Unable to retrieve the information. Try later."));
        mIsClosed = false;
        closeWindow(nullptr);
        return;
    }

    upDateResult(speed, time,
                 download ? QStringLiteral("Your current download speed is:")
                          : QStringLiteral("Your current upload speed is:"),
                 download ? QStringLiteral("Download Speed") : QStringLiteral("Upload Speed"));
}

bool DataTransferRateController::eventFilter(QObject *watched, QEvent *event)
{
    // closeWindow hides the window and stops the test, and returning true keeps the event from the
    // window itself. The window object survives its close, so the next test can show it again.
    if (watched == mTransferRateProgressWindow && event->type() == QEvent::Close) {
        closeWindow(nullptr);
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
