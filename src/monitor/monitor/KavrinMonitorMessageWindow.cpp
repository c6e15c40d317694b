/*
 * Builds a small always-on-top window from an icon, two labels and a button, and shows one message
 * at a time in it. KavrinMonitorAlertLayout arranges the widgets in the constructor and presents
 * each message for displayMessage(). title() and text() read the labels back, so this class keeps
 * no second copy of the message.
 */
#include "monitor/monitor/KavrinMonitorMessageWindow.h"

#include "foundation/SVLocalizedString.h"
#include "monitor/monitor/KavrinMonitorAlertLayout.h"

#include <QLabel>
#include <QPushButton>

// Qt::Window keeps this a separate window even when a parent is given. The widget pointers are
// const, so they must be set in the initializer list; as children of this window they are deleted
// with it.
KavrinMonitorMessageWindow::KavrinMonitorMessageWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), mApplicationIcon(new QLabel(this)),
      mAlertMessageTitleField(new QLabel(this)), mAlertMessageTextField(new QLabel(this)),
      mOkButton(new QPushButton(SVLocalizedString(QStringLiteral("OK")), this))
{
    setObjectName(QStringLiteral("mBackupinprogressAlertMessageWindow"));
    mApplicationIcon->setObjectName(QStringLiteral("mApplicationIcon"));
    mAlertMessageTitleField->setObjectName(QStringLiteral("mAlertMessageTitleField"));
    mAlertMessageTextField->setObjectName(QStringLiteral("mAlertMessageTextField"));
    mOkButton->setObjectName(QStringLiteral("onInProgressAlertOk"));

    mAlertMessageTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mAlertMessageTextField->setMinimumWidth(300);
    mOkButton->setDefault(true);
    connect(mOkButton, &QPushButton::clicked, this, &KavrinMonitorMessageWindow::onInProgressAlertOk);
    KavrinMonitorAlertLayout::layOut(this, mApplicationIcon, mAlertMessageTitleField, mAlertMessageTextField,
                                     {mOkButton});
    setMinimumWidth(440);
}

void KavrinMonitorMessageWindow::displayMessage(const QString &title, const QString &iconName, const QString &text)
{
    KavrinMonitorAlertLayout::present(this, mApplicationIcon, mAlertMessageTitleField, mAlertMessageTextField, title,
                                      iconName, text);
}

QString KavrinMonitorMessageWindow::title() const
{
    return mAlertMessageTitleField->text();
}

QString KavrinMonitorMessageWindow::text() const
{
    return mAlertMessageTextField->text();
}

void KavrinMonitorMessageWindow::onInProgressAlertOk()
{
    // close() deletes a widget only when Qt::WA_DeleteOnClose is set, which this class does not do
    // itself.
    close();
}
