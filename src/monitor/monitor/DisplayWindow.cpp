/*
 * Builds a small fixed-size notification window whose parts are all created once in the
 * constructor and placed by hand on one rounded background, with no layout. The setters only put
 * text, a picture or a percentage into those parts. showMessage then reads the message text back
 * to choose the alignment and decide whether the upgrade button appears, so the message has to be
 * set before it is called. Closing only hides the window, so the same object can be filled and
 * shown again.
 */
#include "monitor/monitor/DisplayWindow.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/DisplayWindowDelegate.h"
#include "monitor/monitor/ProgressView.h"
#include "monitor/monitor/RoundedCornersView.h"
#include "monitor/monitor/customBox.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Detail text is one point smaller than the parent's font. The dark grey goes through
// KVDrawing::readable with the label's own palette instead of being set directly.
QLabel *detailField(QWidget *parent, const char *name)
{
    auto *field = new QLabel(parent);
    field->setObjectName(name);
    QFont font = field->font();
    font.setPointSizeF(font.pointSizeF() - 1.0);
    field->setFont(font);
    QPalette pal = field->palette();
    pal.setColor(QPalette::WindowText, KVDrawing::readable(pal, Qt::darkGray));
    field->setPalette(pal);
    field->setWordWrap(false);
    return field;
}

// The picture is optional: if it cannot be loaded the button shows the fallback text and keeps its
// normal style, so it still can be seen and clicked.
QPushButton *imageButton(QWidget *parent, const char *name, const QString &image, const QString &fallback)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    const QPixmap picture = KVImages::imageNamed(image);
    if (picture.isNull())
        button->setText(fallback);
    else {
        button->setIcon(picture);
        // Without this the icon would be drawn at the style's default icon size instead of the
        // picture's own.
        button->setIconSize(picture.size());
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    }
    return button;
}

} // namespace

DisplayWindow::DisplayWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("notificationWindow");
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Half opacity lasts only until showMessage sets it to 1.0.
    setWindowOpacity(0.5);
    resize(kWidth, kHeight);
    mContent = new RoundedCornersView(this);
    mContent->setGeometry(rect());
    // Only the title, message and upgrade button take their place from this width. The other parts
    // have fixed coordinates, so a change of kWidth or kHeight means moving them by hand.
    const int w = kWidth;
    // The parts, in the order they are stacked, from the top: title, message
    // (with the upgrade under it), the next job and its lines, then the quota
    // bar and the logo along the bottom.
    appIcon = new QLabel(mContent);
    appIcon->setObjectName("appIcon");
    appIcon->setAlignment(Qt::AlignCenter);
    appIcon->setGeometry(303, 216, 106, 40);
    titleField = detailField(mContent, "titleField");
    QFont titleFont = titleField->font();
    titleFont.setBold(true);
    // detailField has already taken one point off, so the title ends one point above the base
    // font: 13 becomes 12, then 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() + 2.0);
    titleField->setFont(titleFont);
    titleField->setAlignment(Qt::AlignCenter);
    titleField->setGeometry(30, 8, w - 60, 30);
    messageField = detailField(mContent, "messageField");
    messageField->setWordWrap(true);
    messageField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messageField->setGeometry(17, 44, w - 34, 60);
    nextJobField = detailField(mContent, "nextJobField");
    nextJobField->setText(QStringLiteral("Next scheduled job details:"));
    nextJobField->setGeometry(17, 134, 375, 18);
    lineView = new customBox(mContent);
    lineView->setObjectName("lineView");
    lineView->setGeometry(21, 130, 393, 1);
    subField1Title = detailField(mContent, "subField1Title");
    subField1Title->setGeometry(17, 156, 375, 16);
    subField2Title = detailField(mContent, "subField2Title");
    subField2Title->setGeometry(17, 174, 375, 16);
    subField3Title = detailField(mContent, "subField3Title");
    subField3Title->setGeometry(17, 192, 375, 16);
    progressView = new ProgressView(mContent);
    progressView->setObjectName("progressView");
    progressView->setGeometry(17, 232, 115, 12);
    closeButton = imageButton(mContent, "closeButton", QStringLiteral("KV_DeskCloseButton.png"), QStringLiteral("x"));
    closeButton->setGeometry(6, 6, 17, 17);
    upgradeButton = imageButton(mContent, "upgradeButton", QStringLiteral("KV_Upgrade1.png"), QStringLiteral("Upgrade"));
    // Centred: 428 / 2 - 37 = 177, and the button is 74 wide, so it spans 177 to 251. Its top at
    // 100 lies over the last 4 pixels of the message field, which ends at 104.
    upgradeButton->setGeometry(w / 2 - 37, 100, 74, 20);
    upgradeButton->hide();
    connect(closeButton, &QPushButton::clicked, this, &DisplayWindow::closeNotificationWindow);
    connect(upgradeButton, &QPushButton::clicked, this, &DisplayWindow::upgradeAccount);
}

void DisplayWindow::setTitle(const QString &text) { titleField->setText(text); }
void DisplayWindow::setIcon(const QPixmap &image) { appIcon->setPixmap(image); }
void DisplayWindow::setMessage(const QString &text) { messageField->setText(text); }
void DisplayWindow::setSubField1Title(const QString &text) { subField1Title->setText(text); }
void DisplayWindow::setSubField2Title(const QString &text) { subField2Title->setText(text); }
void DisplayWindow::setSubField3Title(const QString &text) { subField3Title->setText(text); }
void DisplayWindow::setProgressValue(int percent) { progressView->setProgressValue(percent); }

void DisplayWindow::showMessage()
{
    // The wording is the only sign of an exceeded quota. The match is case sensitive and at the
    // start of the text, so a changed message must keep these words or the upgrade button stays
    // hidden.
    const bool exceeded = messageField->text().startsWith(QLatin1String("You have exceeded"));
    messageField->setAlignment((exceeded ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    upgradeButton->setVisible(exceeded);
    if (exceeded)
        upgradeButton->raise();
    setWindowOpacity(1.0);
    QApplication::beep();
    show();
    raise();
}

void DisplayWindow::closeNotificationWindow()
{
    myTimerFireMethod();
}

void DisplayWindow::myTimerFireMethod()
{
    // Hidden, not deleted; the close button ends here too.
    hide();
}

void DisplayWindow::viewLogs()
{
    if (mWindowController)
        mWindowController->didClickViewLogs();
}

void DisplayWindow::upgradeAccount()
{
    // Without a controller the click does nothing.
    if (mWindowController)
        mWindowController->upgradeAccount();
}

void DisplayWindow::mousePressEvent(QMouseEvent *event)
{
    // Takes the press so that a click on the window itself has no effect.
    event->accept();
}
