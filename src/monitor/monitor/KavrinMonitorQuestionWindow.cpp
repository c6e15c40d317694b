/*
 * Builds a question window once and refills it for each question. The constructor creates and
 * names the widgets and chains the button clicks to the window's two signals; ask() then sets the
 * contents through the helper that laid them out. Neither button closes the window, so whoever
 * receives a signal has to hide it.
 */
#include "monitor/monitor/KavrinMonitorQuestionWindow.h"

#include "foundation/SVLocalizedString.h"
#include "monitor/monitor/KavrinMonitorAlertLayout.h"

#include <QLabel>
#include <QPushButton>

KavrinMonitorQuestionWindow::KavrinMonitorQuestionWindow(const QString &objectName, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), mIcon(new QLabel(this)), mTitleField(new QLabel(this)),
      mTextField(new QLabel(this)), mYesButton(new QPushButton(SVLocalizedString(QStringLiteral("Yes")), this)),
      mNoButton(new QPushButton(SVLocalizedString(QStringLiteral("No")), this))
{
    setObjectName(objectName);
    // With "cdpAlertMsgWindow" the title label becomes "cdpAlertMsgWindowTitle", which keeps the
    // children of several question windows apart.
    mIcon->setObjectName(objectName + QStringLiteral("Icon"));
    mTitleField->setObjectName(objectName + QStringLiteral("Title"));
    mTextField->setObjectName(objectName + QStringLiteral("Text"));
    mYesButton->setObjectName(objectName + QStringLiteral("Yes"));
    mNoButton->setObjectName(objectName + QStringLiteral("No"));

    mTextField->setMinimumWidth(320);
    mYesButton->setDefault(true);
    // Signal to signal: the checked argument of clicked is dropped on the way.
    connect(mYesButton, &QPushButton::clicked, this, &KavrinMonitorQuestionWindow::yesClicked);
    connect(mNoButton, &QPushButton::clicked, this, &KavrinMonitorQuestionWindow::noClicked);
    KavrinMonitorAlertLayout::layOut(this, mIcon, mTitleField, mTextField, {mNoButton, mYesButton});
    setMinimumWidth(460);
}

void KavrinMonitorQuestionWindow::ask(const QString &title, const QString &iconName, const QString &text)
{
    KavrinMonitorAlertLayout::present(this, mIcon, mTitleField, mTextField, title, iconName, text);
}

QString KavrinMonitorQuestionWindow::title() const
{
    return mTitleField->text();
}

QString KavrinMonitorQuestionWindow::text() const
{
    return mTextField->text();
}
