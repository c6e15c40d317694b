#include "app/shell/SendErrorReportController.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "foundation/SynchronousWrapper.h"
#include "platform/KVPlist.h"
#include "platform/KVSystemIdentity.h"
#include "platform/KVURLRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPointer<SendErrorReportController> gNewest;

QString value(const char *key)
{
    return SVLocalizedString(QString::fromLatin1(key));
}

bool kavrinBrand()
{
    return KVSupportFileManager::kvFileManager()->isKavrinApplication();
}

} // namespace

SendErrorReportController::SendErrorReportController(QWidget *parent)
    : QDialog(parent),
      sendErrorUserName(new QLabel(this)),
      solvaneUserNameField(new QLineEdit(this)),
      userEmailIdField(new QLineEdit(this)),
      userContactNumberField(new QLineEdit(this)),
      troubleTicketNumberField(new QLineEdit(this)),
      subjectField(new QLineEdit(this)),
      messageTextArea(new QPlainTextEdit(this)),
      sendErrorProgressIndicator(new QProgressBar(this)),
      sendButton(new QPushButton(value("Send"), this))
{
    setObjectName(QStringLiteral("sendErrorReportWindow"));
    auto *form = new QFormLayout;
    form->addRow(sendErrorUserName, solvaneUserNameField);
    form->addRow(value("Email address"), userEmailIdField);
    form->addRow(value("Contact number"), userContactNumberField);
    form->addRow(value("Trouble ticket number"), troubleTicketNumberField);
    form->addRow(value("Subject"), subjectField);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // What leaves the machine with the report.
    layout->addWidget(new QLabel(value("ErrorReportContentNotice"), this));
    layout->addWidget(messageTextArea);
    layout->addWidget(sendErrorProgressIndicator);
    layout->addWidget(sendButton);
    sendErrorProgressIndicator->setRange(0, 0);
    sendErrorProgressIndicator->hide();
    connect(sendButton, &QPushButton::clicked, this, [this] { sendErrorReport(); });

    // The earlier form leaves the screen; its owner still deletes it.
    if (gNewest && gNewest != this)
        gNewest->hide();
    gNewest = this;
}

SendErrorReportController::~SendErrorReportController() = default;

SendErrorReportController *SendErrorReportController::newestController()
{
    return gNewest;
}

void SendErrorReportController::showMessage(const QString &key) const
{
    AlertPaneWindowController pane(value("OK"), QString(), QString(), nullptr);
    pane.displayMessage(SVLocalizedString(key), value("ApplicationName"), true);
}

QString SendErrorReportController::getUTT8StringFromFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    return text.size() <= 20480 ? text : text.right(20480);
}

QString SendErrorReportController::getInteractiveTraceLog()
{
    return getUTT8StringFromFile(value("InteractiveTraceFilePath"));
}

QString SendErrorReportController::getMonitorTraceLog()
{
    return getUTT8StringFromFile(value("MonitorTraceFilePath"));
}

void SendErrorReportController::showErrorReportWindow()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of showErrorReport: In SchedulerController"));
    QString error;
    const QVariantMap details = KVPlist::read(value("LastUserLoginDetailsFilePath"), &error).toMap();
    if (details.isEmpty()) {
        showMessage(QStringLiteral("Please login to Kavrin Wanderly to send the error report"));
        return;
    }
    const QString solvaneUser = details.value(QStringLiteral("SolvaneUserName")).toString();
    const bool odx = details.value(QStringLiteral("serverName")).toString().startsWith(QLatin1String("odx"))
                     || details.value(solvaneUser).toString().startsWith(QLatin1String("odx"));
    SVLogger::logMonitorTrace(odx ? QStringLiteral("New Architecture") : QStringLiteral("Old Architecture"));
    QString user;
    if (kavrinBrand()) {
        sendErrorUserName->setText(QStringLiteral("Kavrin username"));
        user = details.value(QStringLiteral("KavrinUsername")).toString();
    } else {
        sendErrorUserName->setText(QStringLiteral("Solvane username"));
        user = solvaneUser.isEmpty() ? details.value(QStringLiteral("Username")).toString() : solvaneUser;
    }
    solvaneUserNameField->setText(user);
    userEmailIdField->clear();
    userContactNumberField->clear();
    troubleTicketNumberField->clear();
    subjectField->setText(kavrinBrand() ? QStringLiteral("Kavrin Wanderly user feedback")
                                        : QStringLiteral("Solvane Wanderly user feedback"));
    messageTextArea->clear();
    sendErrorProgressIndicator->hide();
    show();
    raise();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of showErrorReport: In SchedulerController"));
}

QString SendErrorReportController::buildReport() const
{
    const bool kavrin = kavrinBrand();
    QString r = QStringLiteral("<<< USER FEEDBACK FROM %1 Wanderly version %2 >>>\n")
                    .arg(kavrin ? QStringLiteral("KAVRIN") : QStringLiteral("SOLVANE"),
                         QCoreApplication::applicationVersion());
    const QString osRelease = value("OSReleaseFile");
    r += QStringLiteral("User's Operating System: %1 \n")
             .arg(KVSystemIdentity::valueInEnvironmentFile(osRelease, QStringLiteral("NAME")));
    r += QStringLiteral("OS Version: %1\n").arg(KVSystemIdentity::systemVersion(osRelease));
    const QVariantMap proxy = KVPlist::read(value("ProxySetting")).toMap();
    r += QStringLiteral("Does the user connect through a proxy server? %1\n")
             .arg(proxy.value(QStringLiteral("ProxyEnable")).toInt() != 0 ? QStringLiteral("Connected via Proxy server")
                                                                           : QStringLiteral("Direct (No Proxy Server)"));
    r += (kavrin ? QStringLiteral("Kavrin  Username: %1 \n") : QStringLiteral("Solvane Username: %1 \n"))
             .arg(solvaneUserNameField->text());
    const QString detailsPath = value("UserDetailsPath").replace(QLatin1String("%@"), solvaneUserNameField->text());
    const QVariantMap user = KVPlist::read(detailsPath).toMap();
    if (!user.isEmpty()) {
        const double total =
            KVStringExtensions::decryptedString(user.value(QStringLiteral("TOTALQUOTASIZE")).toString()).toDouble();
        const double used =
            KVStringExtensions::decryptedString(user.value(QStringLiteral("USEDQUOTASIZE")).toString()).toDouble();
        r += QStringLiteral("User's Quota: %1 MB\n").arg(total, 0, 'f', 0);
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

QByteArray SendErrorReportController::requestBody(const QString &report) const
{
    const auto e = [](const QString &s) { return KVURLRequest::percentEncoded(s); };
    return QStringLiteral("EMAIL=%1&SUBJECT=%2&CONTENT=%3&user_email=%4")
        .arg(e(value("SupportEmailAddress")), e(subjectField->text()), e(report), e(userEmailIdField->text()))
        .toUtf8();
}

bool SendErrorReportController::sendErrorReport()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of sendErrorReport: In SchedulerController"));
    const QString email = userEmailIdField->text();
    if (!SVUtility::isEmailID(email)) {
        showMessage(email.isEmpty() ? QStringLiteral("Enter an email address ")
                                    : QStringLiteral("Provide a valid email address"));
        return false;
    }
    if (messageTextArea->toPlainText().trimmed().isEmpty()) {
        showMessage(QStringLiteral("Enter your feedback/query."));
        return false;
    }
    sendErrorProgressIndicator->show();

    KVURLRequest request =
        KVURLRequest::withString(QStringLiteral("https://%1/cgi-bin/Notify_unicode").arg(value("SupportWebHost")));
    request.httpMethod = "POST";
    request.setValue(kavrinBrand() ? "Kavrin" : "Solvane", "User-Agent");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = requestBody(buildReport());

    SynchronousWrapper wrapper;
    const QVariantMap proxy = KVPlist::read(value("ProxySetting")).toMap();
    if (proxy.value(QStringLiteral("ProxyEnable")).toInt() == 1 && proxy.value(QStringLiteral("ProxyAuthEnable")).toInt() == 1
        && proxy.contains(QStringLiteral("ProxyPassword")))
        wrapper.SetUserName(proxy.value(QStringLiteral("ProxyUserName")).toString(),
                            KVStringExtensions::decryptedString(proxy.value(QStringLiteral("ProxyPassword")).toString()));
    KVWebError error;
    wrapper.ConnectRequest(request, &error);
    const bool sent = error.isNull();

    sendErrorProgressIndicator->hide();
    if (!sent) {
        showMessage(QStringLiteral("Report couldn't be sent successfully.Try again"));
    } else {
        showMessage(QStringLiteral("Report sent successfully"));
        hide();
    }
    SVLogger::logMonitorTrace(QStringLiteral("Exit of sendErrorReport: In SchedulerController"));
    return sent;
}
