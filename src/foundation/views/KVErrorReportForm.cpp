/*
 * Shows a feedback form, turns its fields, some system facts and two trace logs into one plain
 * text, and posts that as a url-encoded form. showErrorReportWindow() fills the form from the
 * stored login details and refuses to open without them. A click on the button runs
 * sendErrorReport(), which checks the input and passes the request from reportRequest() to send();
 * reportFinished() then gives the form back to the user. Wording that depends on the product comes
 * from isKavrin() and mProfile, while file paths, the host and the support address come from the
 * string table.
 */
#include "foundation/views/KVErrorReportForm.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVImages.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"
#include "platform/KVSystemIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The table holds more than display text: the same lookup supplies log paths, the web host and the
// support address, so changing an entry can change where the form reads or sends.
QString value(const char *key)
{
    return SVLocalizedString(QString::fromLatin1(key));
}

} // namespace

KVErrorReportForm::KVErrorReportForm(const Profile &profile, QWidget *parent)
    : QDialog(parent),
      sendErrorUserName(new QLabel(this)),
      solvaneUserNameField(new QLineEdit(this)),
      userEmailIdField(new QLineEdit(this)),
      userContactNumberField(new QLineEdit(this)),
      troubleTicketNumberField(new QLineEdit(this)),
      subjectField(new QLineEdit(this)),
      messageTextArea(new QPlainTextEdit(this)),
      sendErrorProgressIndicator(new QProgressBar(this)),
      sendButton(new QPushButton(value("Send"), this)),
      mProfile(profile)
{
    setObjectName(QStringLiteral("sendErrorReportWindow"));
    setWindowTitle(value("ApplicationName"));
    KVImages::setWindowPattern(this);
    sendErrorUserName->setObjectName(QStringLiteral("sendErrorUserName"));
    solvaneUserNameField->setObjectName(QStringLiteral("solvaneUserNameField"));
    userEmailIdField->setObjectName(QStringLiteral("userEmailIdField"));
    userContactNumberField->setObjectName(QStringLiteral("userContactNumberField"));
    troubleTicketNumberField->setObjectName(QStringLiteral("troubleTicketNumberField"));
    subjectField->setObjectName(QStringLiteral("subjectField"));
    messageTextArea->setObjectName(QStringLiteral("messageTextArea"));
    sendErrorProgressIndicator->setObjectName(QStringLiteral("sendErrorProgressIndicator"));
    sendButton->setObjectName(QStringLiteral("sendErrorReportButton"));
    sendErrorUserName->setText(isKavrin() ? QStringLiteral("Kavrin username") : QStringLiteral("Solvane username"));

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(sendErrorUserName, solvaneUserNameField);
    form->addRow(value("Email address"), userEmailIdField);
    form->addRow(value("Contact number"), userContactNumberField);
    form->addRow(value("Trouble ticket number"), troubleTicketNumberField);
    form->addRow(value("Subject"), subjectField);
    auto *notice = new QLabel(value("ErrorReportContentNotice"), this);
    notice->setObjectName(QStringLiteral("errorReportContentNotice"));
    notice->setWordWrap(true);
    auto *messageLabel = new QLabel(value("Your comments, problem or suggestion:"), this);
    messageLabel->setBuddy(messageTextArea);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(sendErrorProgressIndicator, 1);
    buttons->addStretch(0);
    buttons->addWidget(sendButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(messageLabel);
    layout->addWidget(messageTextArea, 1);
    layout->addWidget(notice);
    layout->addLayout(buttons);
    // A range of 0 to 0 makes the bar a busy indicator that shows activity without a percentage.
    sendErrorProgressIndicator->setRange(0, 0);
    sendErrorProgressIndicator->setMaximumHeight(14);
    sendErrorProgressIndicator->setTextVisible(false);
    sendErrorProgressIndicator->hide();
    // Enter in one of the line edits therefore sends the report; in the message area it starts a
    // new line.
    sendButton->setDefault(true);
    connect(sendButton, &QPushButton::clicked, this, [this] { sendErrorReport(); });
    resize(520, 480);
}

KVErrorReportForm::~KVErrorReportForm() = default;

bool KVErrorReportForm::isKavrin()
{
    return KVSupportFileManager::kvFileManager()->isKavrinApplication();
}

QString KVErrorReportForm::fixedSubject()
{
    return isKavrin() ? QStringLiteral("Kavrin Wanderly user feedback") : QStringLiteral("Solvane Wanderly user feedback");
}

// The argument is a lookup key, not finished text, so it has to match its table entry character
// for character.
void KVErrorReportForm::showMessage(const QString &key) const
{
    AlertPaneWindowController pane(value("OK"), QString(), QString(), nullptr);
    pane.displayMessage(SVLocalizedString(key), value("ApplicationName"), true);
}

// The end of a text file, at most 20480 UTF-16 units. An empty path or a file that cannot be
// opened gives a null string, so the report simply shows an empty section for that log.
QString KVErrorReportForm::getUTT8StringFromFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    // Decoding comes before cutting, so the cut cannot fall inside a multi-byte UTF-8 sequence. A
    // log of 30000 ASCII characters loses its first 9520 and keeps the newest part.
    const QString text = QString::fromUtf8(file.readAll());
    if (text.size() <= 20480)
        return text;
    QString tail = text.right(20480);
    // The cut can still fall between the two halves of a surrogate pair. The orphaned second half
    // is dropped, leaving 20479 units; at(0) is valid because the tail is never empty here.
    if (tail.at(0).isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

// Each call reads its file anew, so a report carries the log as it stands when the request is
// built, not when the window was opened.
QString KVErrorReportForm::getInteractiveTraceLog() { return getUTT8StringFromFile(value("InteractiveTraceFilePath")); }
QString KVErrorReportForm::getMonitorTraceLog() { return getUTT8StringFromFile(value("MonitorTraceFilePath")); }
QString KVErrorReportForm::getDaemonTraceLog() { return getUTT8StringFromFile(value("DaemonTraceFilePath")); }
QString KVErrorReportForm::getInteractiveSessionLog() { return getUTT8StringFromFile(value("InteractiveSessionLog")); }
QString KVErrorReportForm::getDaemonSessionLog() { return getUTT8StringFromFile(value("ScheduledBackupLog")); }
QString KVErrorReportForm::getWebmanagementLog() { return getUTT8StringFromFile(value("WebManagementLogFilePath")); }

// Opens the form with fresh fields. With keepShown, a window that is already visible is only
// raised, which preserves what the user has typed; without it the fields are reset even then.
void KVErrorReportForm::showErrorReportWindow(bool keepShown)
{
    if (keepShown && isVisible()) {
        raise();
        return;
    }
    SVLogger::logMonitorTrace(QStringLiteral("Start of showErrorReport: In SchedulerController"));
    const QVariantMap details = KVPlist::read(KVSupportFileManager::standardizedPath(value("LastUserLoginDetailsFilePath"))).toMap();
    // A missing or unreadable file, or one that holds no map, ends up here as an empty map and
    // counts as no login.
    if (details.isEmpty()) {
        showMessage(mProfile.loginMessage);
        return;
    }
    const QString solvaneUser = details.value(QStringLiteral("SolvaneUserName")).toString();
    // The prefix is looked for in two places: under "serverName" and under a key that is the user
    // name itself. The result only chooses the trace line below.
    const bool odx = details.value(QStringLiteral("serverName")).toString().startsWith(QLatin1String("odx"))
                     || details.value(solvaneUser).toString().startsWith(QLatin1String("odx"));
    SVLogger::logMonitorTrace(odx ? QStringLiteral("New Architecture") : QStringLiteral("Old Architecture"));
    QString user;
    if (isKavrin()) {
        sendErrorUserName->setText(QStringLiteral("Kavrin username"));
        user = details.value(QStringLiteral("KavrinUsername")).toString();
    } else {
        sendErrorUserName->setText(QStringLiteral("Solvane username"));
        // Details without a "SolvaneUserName" fall back to "Username".
        user = solvaneUser.isEmpty() ? details.value(QStringLiteral("Username")).toString() : solvaneUser;
    }
    solvaneUserNameField->setText(user);
    userEmailIdField->clear();
    userContactNumberField->clear();
    troubleTicketNumberField->clear();
    subjectField->setText(fixedSubject());
    messageTextArea->clear();
    sendErrorProgressIndicator->hide();
    sendButton->setEnabled(true);
    show();
    raise();
    activateWindow();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of showErrorReport: In SchedulerController"));
}

// Builds the text piece by piece. Each line has its place markers filled before it is appended and
// the growing text never goes through arg() again, so a "%1" typed into a field or found in a log
// stays as it is.
QString KVErrorReportForm::buildReport() const
{
    const bool kavrin = isKavrin();
    QString r = (kavrin ? mProfile.kavrinHeading : mProfile.solvaneHeading).arg(QCoreApplication::applicationVersion());
    const QString osRelease = value("OSReleaseFile");
    r += QStringLiteral("User's Operating System: %1 \n")
             .arg(KVSystemIdentity::valueInEnvironmentFile(osRelease, QStringLiteral("NAME")));
    r += QStringLiteral("OS Version: %1\n").arg(KVSystemIdentity::systemVersion(osRelease));
    // Without a readable settings file the map is empty, toInt() gives 0 and the report says there
    // is no proxy.
    const QVariantMap proxy = KVPlist::read(value("ProxySetting")).toMap();
    r += QStringLiteral("Does the user connect through a proxy server? %1\n")
             .arg(proxy.value(QStringLiteral("ProxyEnable")).toInt() != 0 ? QStringLiteral("Connected via Proxy server")
                                                                           : QStringLiteral("Direct (No Proxy Server)"));
    r += (kavrin ? mProfile.kavrinUserLine : mProfile.solvaneUserLine).arg(solvaneUserNameField->text());
    // The user name fills a path only as a single component.
    const QString name = solvaneUserNameField->text();
    const QVariantMap user = KVSupportFileManager::isSinglePathComponent(name)
                                 ? KVPlist::read(value("UserDetailsPath").replace(QLatin1String("%@"), name)).toMap()
                                 : QVariantMap();
    // A name that fails the path check gives an empty map just as an unreadable file does; the two
    // quota lines are then left out and the report continues.
    if (!user.isEmpty()) {
        const double total =
            KVStringExtensions::decryptedString(user.value(QStringLiteral("TOTALQUOTASIZE")).toString()).toDouble();
        const double used =
            KVStringExtensions::decryptedString(user.value(QStringLiteral("USEDQUOTASIZE")).toString()).toDouble();
        r += QStringLiteral("User's Quota: %1 MB\n").arg(total, 0, 'f', 0);
        // Values are rounded to whole numbers, so 1234.6 becomes "1235 MB". A negative used space
        // is shown as 0, and text that is not a number also reads as 0.
        r += QStringLiteral("User's Used Space: %1 MB\n").arg(used < 0 ? 0.0 : used, 0, 'f', 0);
    }
    r += QStringLiteral("User's e-mail address: (%1) \n").arg(userEmailIdField->text());
    r += QStringLiteral("User's Contact Phone Number: (%1) \n").arg(userContactNumberField->text());
    r += QStringLiteral("TroubleTicketNumber(if any) : (%1) \n").arg(troubleTicketNumberField->text());
    r += QStringLiteral("\nUser 's technical issues/comments/suggestions:\n\n") + messageTextArea->toPlainText()
         + QStringLiteral("\n");
    r += QStringLiteral("-------------- Interactive Trace Log ----------\n\n") + getInteractiveTraceLog()
         + QStringLiteral("\n\n");
    r += QStringLiteral("-------------- Monitor Trace Log ----------\n\n") + getMonitorTraceLog()
         + QStringLiteral("\n\n");
    r += QStringLiteral("Release Date : %1\n").arg(value("ReleaseDate")) + QString(96, QLatin1Char('*'))
         + QStringLiteral("\n");
    return r;
}

QByteArray KVErrorReportForm::requestBody(const QString &report) const
{
    const auto e = [](const QString &s) { return KVURLRequest::percentEncoded(s); };
    // Where the profile does not take the subject from the field, the text shown there has no
    // effect on what is sent.
    const QString subject = mProfile.subjectFromField ? subjectField->text() : fixedSubject();
    // All four values go into one arg() call, which replaces the markers in a single pass. Chained
    // calls would search the values already inserted, and an encoded "%20" would be taken for a
    // place marker.
    return QStringLiteral("EMAIL=%1&SUBJECT=%2&CONTENT=%3&user_email=%4")
        .arg(e(value("SupportEmailAddress")), e(subject), e(report), e(userEmailIdField->text()))
        .toUtf8();
}

// Builds the report at the moment of the call, so the form's fields must hold their final values.
// The content type set here is the reason requestBody() has to percent-encode each value.
KVURLRequest KVErrorReportForm::reportRequest() const
{
    KVURLRequest request =
        KVURLRequest::withString(QStringLiteral("https://%1/cgi-bin/Notify_unicode").arg(value("SupportWebHost")));
    request.httpMethod = "POST";
    request.setValue(isKavrin() ? "Kavrin" : "Solvane", "User-Agent");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = requestBody(buildReport());
    return request;
}

// Checks the address first and the message second, so one problem is shown at a time. False means
// that nothing was handed to send(), or that send() itself returned false.
bool KVErrorReportForm::sendErrorReport()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of sendErrorReport: In SchedulerController"));
    const QString email = userEmailIdField->text();
    bool sent = false;
    if (!SVUtility::isEmailID(email)) {
        // The trailing space belongs to the lookup key.
        showMessage(email.isEmpty() ? QStringLiteral("Enter an email address ")
                                    : QStringLiteral("Provide a valid email address"));
    } else if (messageTextArea->toPlainText().trimmed().isEmpty()) {
        // A message of blanks alone counts as empty, but the report carries the text untrimmed.
        showMessage(QStringLiteral("Enter your feedback/query."));
    } else {
        // Both changes come before send(), so that a reportFinished() arriving during that call
        // would not have its reset overwritten.
        sendErrorProgressIndicator->show();
        sendButton->setEnabled(false); // one report per click
        sent = send(reportRequest());
    }
    SVLogger::logMonitorTrace(QStringLiteral("Exit of sendErrorReport: In SchedulerController"));
    return sent;
}

// Undoes the busy state set by sendErrorReport(). After a failure the window and its text stay, so
// the user can try again without retyping.
void KVErrorReportForm::reportFinished(bool sent)
{
    sendErrorProgressIndicator->hide();
    sendButton->setEnabled(true);
    if (!sent) {
        showMessage(QStringLiteral("Report couldn't be sent successfully.Try again"));
    } else {
        showMessage(QStringLiteral("Report sent successfully"));
        // Once hidden the form no longer counts as visible, so the next showErrorReportWindow()
        // starts with fresh fields even with keepShown.
        hide();
    }
}
