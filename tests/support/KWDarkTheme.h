#pragma once

// A dark theme as users set one (the Fusion style with a dark palette), and
// a measure of how well the text of a window stands out from what is drawn
// behind it.
//
//   kwtest::DarkTheme dark;                      // style and palette, undone at the end
//   const QImage shot = window->grab().toImage();
//   const kwtest::Contrast c = kwtest::textContrast(shot, rectInWindow);
//   EXPECT_GE(c.ratio, kwtest::kReadableContrast);
//   kwtest::expectReadable("the window", window, kwtest::labelAreas(window));

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kwtest {

// Text must stand out from its ground at least this much (the ratio of the
// lighter colour's luminance to the darker's, each plus 0.05): what large
// text and the parts of a control need to be told apart.
inline constexpr double kReadableContrast = 3.0;

inline QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x5a, 0x5a, 0x5a));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Link, QColor(0x6a, 0xb0, 0xf3));
    p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8a, 0xf0));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

// Sets the Fusion style and the dark palette for the whole application, and
// puts back what was there when it goes.
class DarkTheme
{
public:
    DarkTheme() : mStyleName(QApplication::style()->name()), mPalette(QApplication::palette())
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }
    ~DarkTheme()
    {
        QApplication::setStyle(QStyleFactory::create(mStyleName));
        QApplication::setPalette(mPalette);
    }
    DarkTheme(const DarkTheme &) = delete;
    DarkTheme &operator=(const DarkTheme &) = delete;

private:
    QString mStyleName;
    QPalette mPalette;
};

inline double relativeLuminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(QColor a, QColor b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Contrast
{
    QColor ground;    // the commonest colour of the area
    QColor text;      // the colour that stands out from it the most
    double ratio = 1.0;
};

// The contrast of the text in an area of a rendered image: the ground is
// the colour most of the area has, the text the pixel farthest from it.
// An area with nothing drawn on its ground has a ratio of 1.
inline Contrast textContrast(const QImage &image, const QRect &area)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRect r = area.intersected(img.rect());
    Contrast result;
    if (r.isEmpty())
        return result;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    result.ground = QColor(ground);
    result.text = result.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(result.ground, QColor(it.key()));
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.text = QColor(it.key());
        }
    }
    return result;
}

// Every label of a window that shows text and is seen, with where it is.
inline std::vector<QPointer<QLabel>> shownTextLabels(QWidget *window)
{
    std::vector<QPointer<QLabel>> labels;
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisibleTo(window) && !label->text().trimmed().isEmpty() && label->width() > 4
            && label->height() > 4)
            labels.emplace_back(label);
    return labels;
}

// A place of a window where text is drawn, in the coordinates of the
// widget the piece is grabbed from.
struct TextArea
{
    QString what;
    QRect area;
};

inline QRect inRoot(const QWidget *root, const QWidget *widget, const QRect &local)
{
    return QRect(widget->mapTo(root, local.topLeft()), local.size());
}

// Every shown label of root, and the flat buttons that read as links.
inline std::vector<TextArea> labelAreas(QWidget *root)
{
    std::vector<TextArea> areas;
    for (const auto &label : shownTextLabels(root))
        if (label->isVisible())
            areas.push_back({"label \"" + label->text().left(40) + "\" (" + label->objectName() + ")",
                             inRoot(root, label, label->contentsRect())});
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->isVisible() && button->isFlat() && !button->text().isEmpty())
            areas.push_back({"link button \"" + button->text() + "\"",
                             inRoot(root, button, button->rect().adjusted(2, 2, -2, -2))});
    return areas;
}

// A cell of an item view (its text only when skipLeft passes its icons).
inline TextArea cellArea(QWidget *root, QAbstractItemView *view, const QModelIndex &index, const QString &what,
                         int skipLeft = 0)
{
    const QRect cell = view->visualRect(index).adjusted(skipLeft, 0, 0, 0);
    return {what + " \"" + index.data().toString() + "\"", inRoot(root, view->viewport(), cell)};
}

// Grabs root as it stands and expects each area's text to read on its ground.
inline void expectReadable(const QString &piece, QWidget *root, const std::vector<TextArea> &areas)
{
    ASSERT_FALSE(areas.empty()) << piece.toStdString();
    QApplication::processEvents();
    const QImage shot = root->grab().toImage();
    for (const TextArea &a : areas) {
        const Contrast c = textContrast(shot, a.area);
        EXPECT_GE(c.ratio, kReadableContrast)
            << piece.toStdString() << ": " << a.what.toStdString() << " is " << c.text.name().toStdString()
            << " on " << c.ground.name().toStdString() << ", a contrast of " << c.ratio;
    }
}

} // namespace kwtest
