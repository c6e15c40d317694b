#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The feedback form: fills itself from the last login, checks the e-mail
// address and the message, and posts a plain-text report with the tails of
// the interactive and monitor trace logs to the support script. One form at
// a time: a new one takes the one before off the screen.
class SendErrorReportController : public QDialog
{
public:
    explicit SendErrorReportController(QWidget *parent = nullptr);
    ~SendErrorReportController() override;

    static SendErrorReportController *newestController();

    void showErrorReportWindow();
    // The send button: true when the report was sent.
    bool sendErrorReport();

    // The report as the user's data and the logs make it.
    QString buildReport() const;
    // The body of the support request, every value form-encoded.
    QByteArray requestBody(const QString &report) const;

    // The last 20,480 characters of a UTF-8 file, "" when it cannot be read.
    static QString getUTT8StringFromFile(const QString &path);
    static QString getInteractiveTraceLog();
    static QString getMonitorTraceLog();

    QLabel *const sendErrorUserName;
    QLineEdit *const solvaneUserNameField;
    QLineEdit *const userEmailIdField;
    QLineEdit *const userContactNumberField;
    QLineEdit *const troubleTicketNumberField;
    QLineEdit *const subjectField;
    QPlainTextEdit *const messageTextArea;
    QProgressBar *const sendErrorProgressIndicator;
    QPushButton *const sendButton;

private:
    void showMessage(const QString &key) const;
};
