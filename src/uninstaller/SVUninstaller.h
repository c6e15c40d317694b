#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;
class SVUninstallerWindow;
class SVUWhiteBackgroundView;

// The uninstaller's wizard: a welcome screen, an uninstall screen with a
// progress bar and a closing screen, in one window built in code.
//
// The uninstall stops the product's programs (by exact executable path,
// as the user), has the privileged helper remove the installed files and
// the installation's receipt, removes the user's files of the product and
// its login items as the user, and ends on the closing screen, which names
// whatever could not be removed. Every path comes from the configuration
// table. Main thread only.
class SVUninstaller : public QObject
{
    Q_OBJECT

public:
    enum Screen { Welcome = 0, Uninstall = 1, Done = 2 };

    explicit SVUninstaller(QObject *parent = nullptr);
    ~SVUninstaller() override;

    // Brings the window up: in front, the version shown, the first screen.
    void awakeFromNib();

    void nextScreen();
    void previousScreen();
    void updateUI();
    void executeUninstallerScript();
    void increamentProgress();
    // Removes the login items of the two applications; false when one stays.
    bool removeLoginItems();

    QString applicationName() const;
    bool isKavrinApplication() const;

    int currentScreen() const;
    double progress() const { return mProgress; }
    // What the last uninstall could not do; empty after a complete run.
    QStringList problems() const { return mProblems; }
    // The package that installed this program, when the package manager did
    // (its file list names this executable); empty for a copy installed
    // from the build folder.
    static QString installingPackage();
    // The user's scheduling daemon, found by the process id in its instance
    // lock and checked by its executable (a part of the uninstall).
    void stopSchedulingDaemon();

    // The window and its parts, named by object name as well.
    SVUninstallerWindow *const window;
    QLabel *const tabTitle;
    QStackedWidget *const tabView;
    QProgressBar *const uninstallationProgress;
    QPushButton *const previousButton;
    QPushButton *const nextButton;
    QWidget *const imagesMatrix;
    QList<QLabel *> imageCells; // the three step dots of imagesMatrix
    QLabel *const uninstallProgressText;
    SVUWhiteBackgroundView *const uninstallPaneBox1;
    SVUWhiteBackgroundView *const uninstallPaneBox2;
    QLabel *const versionField;
    QLabel *const mApplicationNameField;
    QLabel *const mPaneBox1TextField;
    QLabel *const mPaneBox2TextField;
    QLabel *const mPaneBox3TextField;

signals:
    // The closing screen's button: the application should end.
    void terminateRequested();

private:
    void buildWindow();
    void setDots(int current);
    void redraw();
    void stopProgram(const QString &key);
    void deleteUserFile(const QString &key);

    double mProgress = 0.0;
    QStringList mProblems;
};
