/*
 * Gives the alert windows a common layout and a common way of appearing. layOut is called once for
 * a window, as it installs the window's layout; present can then be called for each message.
 */
#include "monitor/monitor/KavrinMonitorAlertLayout.h"

#include "foundation/KVImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace KavrinMonitorAlertLayout {

void layOut(QWidget *window, QLabel *icon, QLabel *title, QLabel *text, const QList<QPushButton *> &buttons)
{
    KVImages::setWindowPattern(window);

    icon->setFixedSize(64, 64);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    QFont bold = title->font();
    bold.setBold(true);
    // The title grows in proportion to the font it has: 10 points become 11.5.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(text, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto *row = new QHBoxLayout;
    // The stretch comes before the buttons and takes the spare width, which pushes them to the
    // right.
    row->addStretch(1);
    for (QPushButton *button : buttons) {
        button->setMinimumWidth(90);
        row->addWidget(button);
    }
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top, 1);
    layout->addSpacing(12);
    layout->addLayout(row);
}

void present(QWidget *window, QLabel *icon, QLabel *title, QLabel *text, const QString &titleText,
             const QString &iconName, const QString &message)
{
    window->setWindowTitle(titleText);
    title->setText(titleText);
    const QPixmap pixmap = KVImages::imageNamed(iconName);
    // A missing picture clears the icon, so none stays from an earlier message. Others are fitted
    // into the 64 by 64 label without distortion: 128 by 64 becomes 64 by 32.
    icon->setPixmap(pixmap.isNull() ? QPixmap()
                                    : pixmap.scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    text->setText(message);
    // Follows the new text, so that the window's size fits this message and not the one before.
    window->adjustSize();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace KavrinMonitorAlertLayout
