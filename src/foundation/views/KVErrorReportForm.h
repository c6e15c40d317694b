#pragma once

#include "platform/KVURLRequest.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The user-feedback form of both applications: fills itself from the last
// login, checks the e-mail address and the message, and builds a plain-text
// report (product, system, proxy use, account and quota figures, contact
// details, the message and the tails of the interactive and monitor trace
// logs) for the support script. The two applications word a few lines
// apart and send the report each in their own way; a Profile holds what
// differs.
class KVErrorReportForm : public QDialog
{
public:
    struct Profile
    {
        // "%1" is the version.
        QString kavrinHeading;
        QString solvaneHeading;
        // "%1" is the user-name field.
        QString kavrinUserLine;
        QString solvaneUserLine;
        // Shown when no login details can be read.
        QString loginMessage;
        // The request's SUBJECT is the subject field (else the fixed one).
        bool subjectFromField = true;
    };

    explicit KVErrorReportForm(const Profile &profile, QWidget *parent = nullptr);
    ~KVErrorReportForm() override;

    // Fills the form from the last login and shows it; with no login it says
    // so. A form already on screen keeps what was typed when keepShown.
    void showErrorReportWindow(bool keepShown = false);
    // The send button: false when the input was refused or sending failed.
    bool sendErrorReport();

    // The report as the user's data and the logs make it.
    QString buildReport() const;
    // The body of the support request, every value form-encoded.
    QByteArray requestBody(const QString &report) const;
    // The support request that carries the report.
    KVURLRequest reportRequest() const;

    static bool isKavrin();
    static QString fixedSubject();

    // The last 20,480 characters of a UTF-8 file (never half a character),
    // "" when it cannot be read.
    static QString getUTT8StringFromFile(const QString &path);
    static QString getInteractiveTraceLog();
    static QString getMonitorTraceLog();
    static QString getDaemonTraceLog();
    static QString getInteractiveSessionLog();
    static QString getDaemonSessionLog();
    static QString getWebmanagementLog();

    QLabel *const sendErrorUserName;
    QLineEdit *const solvaneUserNameField;
    QLineEdit *const userEmailIdField;
    QLineEdit *const userContactNumberField;
    QLineEdit *const troubleTicketNumberField;
    QLineEdit *const subjectField;
    QPlainTextEdit *const messageTextArea;
    QProgressBar *const sendErrorProgressIndicator;
    QPushButton *const sendButton;

protected:
    // Sends the request; answers whether it was sent, or for a request that
    // goes on after the call, whether it started. A request that goes on
    // ends with reportFinished.
    virtual bool send(const KVURLRequest &request) = 0;
    // The end of a send: the spinner goes, the outcome is told, and a sent
    // report closes the form.
    void reportFinished(bool sent);
    void showMessage(const QString &key) const;

private:
    Profile mProfile;
};
