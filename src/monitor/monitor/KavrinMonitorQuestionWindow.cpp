#include "monitor/monitor/KavrinMonitorQuestionWindow.h"

#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

KavrinMonitorQuestionWindow::KavrinMonitorQuestionWindow(const QString &objectName, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), mIcon(new QLabel(this)), mTitleField(new QLabel(this)),
      mTextField(new QLabel(this)), mYesButton(new QPushButton(SVLocalizedString(QStringLiteral("Yes")), this)),
      mNoButton(new QPushButton(SVLocalizedString(QStringLiteral("No")), this))
{
    setObjectName(objectName);
    mIcon->setObjectName(objectName + QStringLiteral("Icon"));
    mTitleField->setObjectName(objectName + QStringLiteral("Title"));
    mTextField->setObjectName(objectName + QStringLiteral("Text"));
    mYesButton->setObjectName(objectName + QStringLiteral("Yes"));
    mNoButton->setObjectName(objectName + QStringLiteral("No"));

    const QPixmap pattern = KVImages::imageNamed(QStringLiteral("windBG.png"));
    if (!pattern.isNull()) {
        QPalette p = palette();
        p.setBrush(QPalette::Window, QBrush(pattern));
        setPalette(p);
        setAutoFillBackground(true);
    }
    mIcon->setFixedSize(64, 64);
    mIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    QFont bold = mTitleField->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    mTitleField->setFont(bold);
    mTextField->setWordWrap(true);
    mTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mTextField->setMinimumWidth(320);
    mYesButton->setDefault(true);
    mYesButton->setMinimumWidth(90);
    mNoButton->setMinimumWidth(90);
    connect(mYesButton, &QPushButton::clicked, this, &KavrinMonitorQuestionWindow::yesClicked);
    connect(mNoButton, &QPushButton::clicked, this, &KavrinMonitorQuestionWindow::noClicked);

    auto *texts = new QVBoxLayout;
    texts->addWidget(mTitleField);
    texts->addWidget(mTextField, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(mIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mNoButton);
    buttons->addWidget(mYesButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top, 1);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    setMinimumWidth(460);
}

void KavrinMonitorQuestionWindow::ask(const QString &title, const QString &iconName, const QString &text)
{
    setWindowTitle(title);
    mTitleField->setText(title);
    const QPixmap icon = KVImages::imageNamed(iconName);
    mIcon->setPixmap(icon.isNull() ? QPixmap()
                                   : icon.scaled(mIcon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    mTextField->setText(text);
    adjustSize();
    show();
    raise();
    activateWindow();
}

QString KavrinMonitorQuestionWindow::title() const
{
    return mTitleField->text();
}

QString KavrinMonitorQuestionWindow::text() const
{
    return mTextField->text();
}
