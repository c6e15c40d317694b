#pragma once

#include <QWidget>

class KVTabViewDelegate;
class QStackedWidget;

// The tab area: a blue header band over a stack of pages. After each
// drawing it tells its delegate.
class KVTabView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBandHeight = 35;
    // The band of the running application's look.
    static int bandHeight();

    explicit KVTabView(QWidget *parent = nullptr);

    // Not owned; must outlive the view or be cleared.
    void setControllerDelegate(KVTabViewDelegate *delegate) { mDelegate = delegate; }
    KVTabViewDelegate *controllerDelegate() const { return mDelegate; }

    // The pages, shown below the band.
    QStackedWidget *pages() const { return mPages; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KVTabViewDelegate *mDelegate = nullptr;
    QStackedWidget *mPages = nullptr;
};
