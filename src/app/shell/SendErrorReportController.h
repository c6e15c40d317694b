#pragma once

#include "foundation/views/KVErrorReportForm.h"

// The main application's feedback form: the report in this application's
// wording, sent while the form waits for the reply (other events are still
// served), through the proxy's credentials when the proxy asks for them.
// One form at a time: a new one takes the one before off the screen.
class SendErrorReportController : public KVErrorReportForm
{
public:
    explicit SendErrorReportController(QWidget *parent = nullptr);
    ~SendErrorReportController() override;

    static SendErrorReportController *newestController();
    static Profile profile();

protected:
    bool send(const KVURLRequest &request) override;
};
