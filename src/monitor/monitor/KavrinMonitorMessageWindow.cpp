#include "monitor/monitor/KavrinMonitorMessageWindow.h"

#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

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

    const QPixmap pattern = KVImages::imageNamed(QStringLiteral("windBG.png"));
    if (!pattern.isNull()) {
        QPalette p = palette();
        p.setBrush(QPalette::Window, QBrush(pattern));
        setPalette(p);
        setAutoFillBackground(true);
    }

    mApplicationIcon->setFixedSize(64, 64);
    mApplicationIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    QFont bold = mAlertMessageTitleField->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    mAlertMessageTitleField->setFont(bold);
    mAlertMessageTextField->setWordWrap(true);
    mAlertMessageTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mAlertMessageTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mAlertMessageTextField->setMinimumWidth(300);
    mOkButton->setDefault(true);
    mOkButton->setMinimumWidth(90);
    connect(mOkButton, &QPushButton::clicked, this, &KavrinMonitorMessageWindow::onInProgressAlertOk);

    auto *texts = new QVBoxLayout;
    texts->addWidget(mAlertMessageTitleField);
    texts->addWidget(mAlertMessageTextField, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(mApplicationIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mOkButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top, 1);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    setMinimumWidth(440);
}

void KavrinMonitorMessageWindow::displayMessage(const QString &title, const QString &iconName, const QString &text)
{
    setWindowTitle(title);
    mAlertMessageTitleField->setText(title);
    const QPixmap icon = KVImages::imageNamed(iconName);
    mApplicationIcon->setPixmap(icon.isNull() ? QPixmap()
                                              : icon.scaled(mApplicationIcon->size(), Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));
    mAlertMessageTextField->setText(text);
    adjustSize();
    show();
    raise();
    activateWindow();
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
    close();
}
