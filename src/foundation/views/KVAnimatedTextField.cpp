/*
 * Shows a text and starts a single-shot timer whose timeout runs displayMethod(), which empties
 * the label and announces it; each changed text restarts the wait, and an empty one leaves no
 * timer running.
 */
#include "foundation/views/KVAnimatedTextField.h"

#include "platform/KVTiming.h"

#include <QTimer>

KVAnimatedTextField::KVAnimatedTextField(QWidget *parent) : QLabel(parent)
{
    mDisplayTimer = new QTimer(this);
    mDisplayTimer->setSingleShot(true);
    connect(mDisplayTimer, &QTimer::timeout, this, &KVAnimatedTextField::displayMethod);
}

void KVAnimatedTextField::setAnimatedText(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    mDisplayTimer->stop();
    if (!text.isEmpty())
        mDisplayTimer->start(KVTiming::milliseconds("AnimatedTextClear", 15.0));
}

void KVAnimatedTextField::displayMethod()
{
    // On a direct call the timer may still be running; left alone, it would clear a second time
    // and emit cleared() again.
    mDisplayTimer->stop();
    clear();
    emit cleared();
}

bool KVAnimatedTextField::isClearPending() const
{
    return mDisplayTimer->isActive();
}
