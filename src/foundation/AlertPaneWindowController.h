#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;
class AlertPaneWindowControllerDelegateProtocol;

// The one window through which the programs show a message: the product's
// icon, a title line, the message and up to three buttons. A modal pane
// waits for the click and answers its value; a free-standing pane answers -1
// at once and tells its delegate of the click later. Only one pane is on
// the screen at a time: creating a pane hides the one created before it.
//
// Answers: 1 default button, 0 alternate, -1 other. A modal pane that is
// taken off the screen without a click (a newer pane hid it) answers
// NoAnswer, never a button's value.
//
// The window is built in code. Its parts are public, fixed once built, and
// carry their names as object names, so callers and tests can reach them.
// Main thread only.
class AlertPaneWindowController : public QDialog
{
    Q_OBJECT

public:
    static constexpr int NoAnswer = -2;

    // Without a default title the default button keeps "OK" (the
    // configuration value of "OK"); an alternate or other button without a
    // title is hidden. The delegate is not owned: it must outlive the pane.
    AlertPaneWindowController(const QString &defaultButton, const QString &alternateButton,
                              const QString &otherButton,
                              AlertPaneWindowControllerDelegateProtocol *delegate,
                              QWidget *parent = nullptr);
    ~AlertPaneWindowController() override;

    // Puts the message and the title into the pane and shows it. Modal: runs
    // until a button is clicked, takes the window off the screen and answers
    // the button's value. Not modal: centres the window, brings it to the
    // front and answers -1 at once.
    int displayMessage(const QString &message, const QString &title, bool isModal);

    // An image for the image view; displayMessage then keeps it in place of
    // the product's icon.
    void setMImageView(const QPixmap &image);
    bool isModal() const { return mIsModal; }

    // Text lines of a message: each empty line counts 1, every other line its
    // length divided by 70, rounded up.
    static int calculateTotalLinesFromText(const QString &text);
    // Grows the message field and the window by 18 points per line beyond
    // the three the pane holds (n lines), keeping the top in place; the
    // buttons move down with the bottom edge. Nothing for n <= 0.
    void resizeWindowFromTextLength(int n);

    // The most recently created pane, while it exists.
    static AlertPaneWindowController *mostRecentPane();

    // For programs and tests that run without anyone to click: when a hook is
    // set, every pane asks it before it is shown. An answer from the hook is
    // taken as the click: a modal pane answers it without showing, a
    // non-modal pane answers -1 and tells its delegate the hook's value from
    // the event loop. No answer (std::nullopt) shows the pane as usual.
    using AnswerHook = std::function<std::optional<int>(AlertPaneWindowController &pane)>;
    static void setAnswerHook(AnswerHook hook);

    // The window's parts.
    QLabel *const mMessageString;
    QLabel *const mTitleString;
    QWidget *const mButtonView; // the button area, holding the three buttons
    QPushButton *const mOkButton;
    QPushButton *const mCancelButton;
    QPushButton *const mOtherButton;
    QLabel *const mImageView;

public slots:
    // The buttons' click action.
    void buttonClicked(QObject *sender);

protected:
    // Escape and the window's close request do nothing: a pane is answered
    // with one of its buttons.
    void reject() override;

private:
    void deliverClick(int value);

    AlertPaneWindowControllerDelegateProtocol *mDelegateObj = nullptr;
    int mButtonClicked = NoAnswer;
    bool mIsModal = false;
    bool mHasOwnImage = false;
};
