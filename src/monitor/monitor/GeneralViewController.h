#pragma once

#include "foundation/User.h"
#include "monitor/monitor/TimeMachineNode.h"

#include <QList>
#include <QWidget>
#include <functional>

class MonitorProxyController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class SVGradientSelectionTableView;
class TimeMachineTableModel;

// The "General" pane of the monitor's preferences: whether hidden files are
// shown, this computer's folder name in a drive account (one folder name,
// never empty; read by the main application and the scheduler; a server
// account always backs up into a folder named after the computer, which
// the pane only shows), the Time
// Machine folders of the attached drives that are in the backup set, and
// the proxy section.
class GeneralViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *ToMainApplication = "SolvaneWanderlyTimeMachineFileBackup";
    static constexpr const char *FromMainApplication = "SolvaneWanderlyMonitorTimeMachineFileBackup";
    static const QString kShowHiddenFilesKey; // with its trailing blank
    static constexpr int kFolderNameLength = 50;

    explicit GeneralViewController(QWidget *parent = nullptr);

    User &userInfo() { return mUserObject; }
    MonitorProxyController *mProxyController() const { return mProxy; }

    void loadPrefrences();
    void savePreferences();
    void loadTimeMachineBackupSet();
    void saveTimeMachineBackupSet();
    void toggleCheckBoxSate(int row);
    void volumesChanged();
    void refreshView();
    // The folder-name field's action: the name as the rule makes it, saved;
    // false (and the reason shown) when the typed name is refused.
    bool multipleMacOptionsBtnSelected();
    // Either check box of backing up into a folder of its own: it cannot be
    // switched off.
    void multipleMacBackupSelected(QCheckBox *sender);

    // The folder-name rule, from a computer name.
    static QString getRemoteFolderName(const QString &computerName);
    // Why a typed folder name is refused; empty when it may be used.
    static QString folderNameProblem(const QString &typed);
    // This computer's name (tests replace it).
    static void setComputerNameSource(std::function<QString()> source);
    static QString defaultFolderName();

    static QString multipleMacStatePath();
    QString timeMachineReferencePath() const;
    bool isMultipleMacEnabled() const;
    QString multipleMacFolderNameFromFile() const;

    const QList<TimeMachineNode> &timeMachineRows() const { return mTimeMachineVolumes; }
    static QString timeMachineRowTitle(const TimeMachineNode &node);
    QString folderNameMessage() const;

private:
    // The folder-name row for a drive account, the plain check box for a
    // server account.
    void showAccountKind();

    QList<TimeMachineNode> mTimeMachineVolumes;
    SVGradientSelectionTableView *mTableView = nullptr;
    TimeMachineTableModel *mModel = nullptr;
    QLineEdit *multipleMacOptionsBtnForDOZ = nullptr;
    QCheckBox *enableMultipleMacBackupForDOZ = nullptr;
    QCheckBox *enableMultipleMacBackup = nullptr;
    QWidget *mFolderNameRow = nullptr;
    User mUserObject;
    QCheckBox *showHiddenFilesButtonForDOZ = nullptr;
    QLabel *mDefaultLabel = nullptr;
    QLabel *mFolderNameMessage = nullptr;
    MonitorProxyController *mProxy = nullptr;
    QToolButton *mMMTooltipButton = nullptr;
    QToolButton *mProxyTooltipButton = nullptr;
    QToolButton *mTMTooltipButton = nullptr;
    friend class TimeMachineTableModel;
};
