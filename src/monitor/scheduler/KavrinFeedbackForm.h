#pragma once

#include "foundation/ScriptURLConnection.h"
#include "foundation/views/KVErrorReportForm.h"

#include <memory>

// The monitor's feedback form, in the monitor's wording, with the fixed
// subject; the report goes out while the form stays usable, and the reply
// (a status in the 200s, or a failure) says whether it was sent.
class KavrinFeedbackForm : public KVErrorReportForm, public ScriptURLConnectionDelegate
{
public:
    explicit KavrinFeedbackForm(QWidget *parent = nullptr);
    ~KavrinFeedbackForm() override;

    static Profile profile();

    // Opens the form; one already on screen keeps what was typed.
    void showErrorReport() { showErrorReportWindow(true); }
    bool isSending() const { return bool(mConnection); }

    // ScriptURLConnectionDelegate
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

protected:
    bool send(const KVURLRequest &request) override;

private:
    void finish(bool sent, ScriptURLConnection *connection);
    std::unique_ptr<ScriptURLConnection> mConnection;
};
