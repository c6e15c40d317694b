#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class ExcludeViewController;
class GeneralViewController;
class KavrinMonitorController;
class KVMonitorTabViewController;
class User;

// The monitor's preferences window with its two panes, hosted for the
// monitor controller: it opens when asked, follows the login state (panes
// enabled while an account is logged in, the proxy section always), loads
// the panes for the logged-in account and saves them when it closes.
class KavrinMonitorPreferences : public QObject
{
    Q_OBJECT

public:
    explicit KavrinMonitorPreferences(QObject *parent = nullptr);
    ~KavrinMonitorPreferences() override;

    // Becomes the controller's preferences window (its openers).
    void install(KavrinMonitorController &controller);

    QWidget *window() const { return mPrefWindow; }
    KVMonitorTabViewController *tabViewController() const { return mTabViewController; }
    ::GeneralViewController *generalViewController() const { return mGeneralViewController; }
    ExcludeViewController *excludeViewController() const { return mExcludeViewController; }

    void OpenPreferences();
    void selectExclusions();
    void enablePreferences();
    void disablePreferences();
    void reloadPreferences();
    // What closing the window saves.
    void windowWillClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUserAndProxyToObject(User &user);

    KavrinMonitorController *mController = nullptr;
    QPointer<QWidget> mPrefWindow;
    KVMonitorTabViewController *mTabViewController = nullptr;
    ::GeneralViewController *mGeneralViewController = nullptr;
    ExcludeViewController *mExcludeViewController = nullptr;
};
