#pragma once

#include <QLabel>

class QTimer;

// A status text that empties itself a while after it was set.
class KVAnimatedTextField : public QLabel
{
    Q_OBJECT

public:
    explicit KVAnimatedTextField(QWidget *parent = nullptr);

    // The text shown at once; a text equal to the shown one changes nothing
    // (the running clear is not restarted). A non-empty text is cleared after
    // "AnimatedTextClear" (15 s).
    void setAnimatedText(const QString &text);
    // Empties the text and stops the clear.
    void displayMethod();
    bool isClearPending() const;

signals:
    // The text was emptied (by the clear or by displayMethod()).
    void cleared();

private:
    QTimer *mDisplayTimer = nullptr;
};
