/*
 * Builds a message dialog in code and turns a click on one of up to three buttons into a number.
 * The constructor lays out the parts, fits buttons to their titles and hides the pane created
 * before; displayMessage then fills in the texts, grows the window for long messages and takes one
 * of three ways: an answer from the hook, a modal event loop, or a free-standing window. Clicks
 * arrive in buttonClicked, which ends the modal loop or passes the value to the delegate. The
 * latest pane and the hook are static state shared by all panes.
 */
#include "foundation/AlertPaneWindowController.h"

#include "foundation/AlertPaneWindowControllerDelegateProtocol.h"
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>

namespace {

// The pane as drawn: icon at the left, title and message beside it, the
// button area along the bottom with the default button at the right.
constexpr int kWindowWidth = 560;
constexpr int kWindowHeight = 168;
constexpr int kTextLeft = 104;
constexpr int kTextWidth = kWindowWidth - kTextLeft - 20;
constexpr int kLineHeight = 18;
constexpr int kMessageTop = 46;
// Three lines of 18 fill 46 to 100, clear of the button area, which starts at 168 - 52 = 116.
constexpr int kMessageLines = 3;
constexpr int kButtonViewHeight = 52;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 10;
constexpr int kButtonRightMargin = 20;
constexpr int kCharactersPerLine = 70;
constexpr int kNoResizeUpTo = 5;

// The QPointer turns null by itself when its pane is destroyed, so the constructor and
// mostRecentPane do not meet a deleted one.
QPointer<AlertPaneWindowController> &mostRecent()
{
    static QPointer<AlertPaneWindowController> pane;
    return pane;
}

AlertPaneWindowController::AnswerHook &answerHook()
{
    static AlertPaneWindowController::AnswerHook hook;
    return hook;
}

QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QWidget *makeButtonView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("mButtonView"));
    view->setGeometry(0, kWindowHeight - kButtonViewHeight, kWindowWidth, kButtonViewHeight);
    return view;
}

// The button at the given place from the right (0: the rightmost).
QPushButton *makeButton(QWidget *buttonView, const char *name, int place)
{
    auto *button = new QPushButton(buttonView);
    button->setObjectName(QString::fromLatin1(name));
    // Place 0 ends at 560 - 20 = 540; each further place lies 96 + 10 = 106 to the left, so place
    // 1 ends at 434 and place 2 at 328.
    const int right = kWindowWidth - kButtonRightMargin - place * (kButtonWidth + kButtonGap);
    button->setGeometry(right - kButtonWidth, (kButtonViewHeight - kButtonHeight) / 2, kButtonWidth,
                        kButtonHeight);
    return button;
}

// Sizes the button to its title, keeping its right edge; answers the growth
// in width (negative when it shrank).
int sizeToFitKeepingRight(QPushButton *button)
{
    const QRect old = button->geometry();
    // With a size hint of 130 the rightmost button grows by 34 and x goes from 444 to 410, so its
    // right edge stays at 540.
    const int width = button->sizeHint().width();
    const int growth = width - old.width();
    button->setGeometry(old.x() - growth, old.y(), width, old.height());
    return growth;
}

void moveLeft(QPushButton *button, int by)
{
    button->move(button->x() - by, button->y());
}

} // namespace

// Members are initialised in the order the class declares them, so mButtonView must stay declared
// before the three buttons that take it as their parent.
AlertPaneWindowController::AlertPaneWindowController(const QString &defaultButton,
                                                     const QString &alternateButton,
                                                     const QString &otherButton,
                                                     AlertPaneWindowControllerDelegateProtocol *delegate,
                                                     QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , mMessageString(makeLabel(this, "mMessageString"))
    , mTitleString(makeLabel(this, "mTitleString"))
    , mButtonView(makeButtonView(this))
    , mOkButton(makeButton(mButtonView, "mOkButton", 0))
    , mCancelButton(makeButton(mButtonView, "mCancelButton", 1))
    , mOtherButton(makeButton(mButtonView, "mOtherButton", 2))
    , mImageView(makeLabel(this, "mImageView"))
{
    setObjectName(QStringLiteral("AlertPanel"));
    setFixedSize(kWindowWidth, kWindowHeight);

    mImageView->setGeometry(20, 18, 64, 64);
    mImageView->setScaledContents(true);

    QFont titleFont = mTitleString->font();
    titleFont.setBold(true);
    mTitleString->setFont(titleFont);
    mTitleString->setTextFormat(Qt::PlainText);
    mTitleString->setGeometry(kTextLeft, 16, kTextWidth, 22);

    mMessageString->setGeometry(kTextLeft, kMessageTop, kTextWidth, kLineHeight * kMessageLines);
    mMessageString->setWordWrap(true);
    mMessageString->setTextFormat(Qt::PlainText);
    mMessageString->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mMessageString->setTextInteractionFlags(Qt::TextSelectableByMouse);

    for (QPushButton *button : {mOkButton, mCancelButton, mOtherButton}) {
        // An auto-default button in a dialog becomes the default when it gets the focus; switching
        // that off keeps Enter on mOkButton.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, button] { buttonClicked(button); });
    }
    mOkButton->setDefault(true);
    mOkButton->setText(SVLocalizedString(QStringLiteral("OK")));

    // Only one pane on the screen: the one before this one goes.
    if (AlertPaneWindowController *previous = mostRecent().data())
        previous->hide();
    mostRecent() = this;

    int growth = 0;
    if (!defaultButton.isEmpty()) {
        mOkButton->setText(defaultButton);
        if (defaultButton.size() > kNoResizeUpTo)
            growth = sizeToFitKeepingRight(mOkButton);
    }

    if (alternateButton.isEmpty()) {
        mCancelButton->hide();
    } else {
        mCancelButton->setText(alternateButton);
        int own = 0;
        if (alternateButton.size() > kNoResizeUpTo)
            own = sizeToFitKeepingRight(mCancelButton);
        // Only the growth of the default button counts here, since this button's own growth
        // already went to the left. If they grew by 34 and 20, this one moves by 34 and the other
        // button by 54.
        moveLeft(mCancelButton, growth);
        growth += own;
    }

    if (otherButton.isEmpty()) {
        mOtherButton->hide();
    } else {
        mOtherButton->setText(otherButton);
        // Fitted whatever the title's length, unlike the other two; the growth is dropped because
        // no button lies further left.
        sizeToFitKeepingRight(mOtherButton);
        moveLeft(mOtherButton, growth);
    }

    mDelegateObj = delegate;
}

AlertPaneWindowController::~AlertPaneWindowController() = default;

AlertPaneWindowController *AlertPaneWindowController::mostRecentPane()
{
    return mostRecent().data();
}

void AlertPaneWindowController::setAnswerHook(AnswerHook hook)
{
    answerHook() = std::move(hook);
}

void AlertPaneWindowController::setMImageView(const QPixmap &image)
{
    mImageView->setPixmap(image);
    // A null pixmap clears the flag, so the next displayMessage puts the product's icon back.
    mHasOwnImage = !image.isNull();
}

// 70 characters give (70 + 69) / 70 = 1 line and 71 give 2. An empty text splits into one empty
// line and counts 1.
int AlertPaneWindowController::calculateTotalLinesFromText(const QString &text)
{
    int lines = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            lines += 1;
        else
            lines += int((line.size() + kCharactersPerLine - 1) / kCharactersPerLine);
    }
    return lines;
}

void AlertPaneWindowController::resizeWindowFromTextLength(int n)
{
    if (n <= 0)
        return;
    // For a five-line message n is 2 and extra 36: the window goes from 168 to 204 and the button
    // area from 116 to 152.
    const int extra = kLineHeight * n;
    const QRect message = mMessageString->geometry();
    mMessageString->setGeometry(message.x(), message.y(), message.width(), message.height() + extra);
    mButtonView->move(mButtonView->x(), mButtonView->y() + extra);
    setFixedSize(width(), height() + extra);
    update();
}

int AlertPaneWindowController::displayMessage(const QString &message, const QString &title, bool isModal)
{
    if (!mHasOwnImage) {
        const QString icon = SVUtility::isKavrinApplication() ? QStringLiteral("Kavrin_Wanderly.icns")
                                                              : QStringLiteral("Solvane_Wanderly.icns");
        mImageView->setPixmap(KVImages::imageNamed(icon));
    }

    mIsModal = isModal;
    mMessageString->setText(message);
    mTitleString->setText(title);
    setWindowTitle(title);

    resizeWindowFromTextLength(calculateTotalLinesFromText(message) - kMessageLines);

    KVImages::setWindowPattern(this);

    // Reset before the pane is shown, so a click from an earlier display cannot pass for an answer
    // to this one.
    mButtonClicked = NoAnswer;
    if (answerHook()) {
        if (const std::optional<int> answer = answerHook()(*this)) {
            if (isModal)
                return *answer;
            QPointer<AlertPaneWindowController> self(this);
            const int value = *answer;
            // Deferred to the event loop so that the caller has its -1 before the delegate hears
            // of the answer; with the pane as context, the call is dropped if the pane is
            // destroyed first.
            QTimer::singleShot(0, this, [self, value] {
                if (self)
                    self->deliverClick(value);
            });
            return -1;
        }
    }

    if (isModal) {
        // The result of exec is not used: when a newer pane hides this one it would be 0, the same
        // as the alternate button. mButtonClicked still holds NoAnswer in that case.
        exec();
        hide();
        return mButtonClicked;
    }

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    return -1;
}

void AlertPaneWindowController::buttonClicked(QObject *sender)
{
    int value;
    if (sender == mOkButton)
        value = 1;
    else if (sender == mCancelButton)
        value = 0;
    else if (sender == mOtherButton)
        value = -1;
    else
        return;
    mButtonClicked = value;
    if (mIsModal) {
        // Ends the exec loop in displayMessage, which then returns mButtonClicked; the delegate is
        // not told of a modal click.
        done(value);
        return;
    }
    // Hidden first, so the pane is already off the screen while the delegate handles the answer.
    hide();
    deliverClick(value);
}

void AlertPaneWindowController::deliverClick(int value)
{
    mButtonClicked = value;
    if (mDelegateObj)
        mDelegateObj->didClickButton(value);
}

// QDialog sends both Escape and a close request here, and ignores the close while the dialog
// remains visible. Button clicks end a modal pane through done, which does not pass through this
// method.
void AlertPaneWindowController::reject()
{
}
