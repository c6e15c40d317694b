#pragma once

#include "foundation/User.h"
#include "monitor/monitor/SourceListNode.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <functional>

class KeyDownInTableView;
class QCheckBox;
class QLabel;
class QPushButton;
class ExcludeTableModel;

// The "Exclude" pane of the monitor's preferences: the default exclusions
// (system folders, not clickable), the account's own excluded files and
// folders, partial-name patterns and the hidden-files switch. Kept per
// account in the monitor's preferences file; every exclusion the user adds
// or removes is told to the main application on the session bus, and the
// main application's changes come back the same way.
//
// Saving merges into the file as it is at that moment: entries another
// writer (the main application) changed since the pane last read the file
// are kept, and the pane then shows them.
class ExcludeViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *ToMainApplication = "SolvaneWanderlyAddRemoveFileToExclude";
    static constexpr const char *FromMainApplication = "SolvaneMonitorWanderlyAddRemoveFileToExclude";

    explicit ExcludeViewController(QWidget *parent = nullptr);
    ~ExcludeViewController() override;

    // The account; the monitor fills it before loadExcludeSet().
    User &userInfo() { return mUserObject; }

    void loadExcludeSet();
    void saveExcludePreference();

    // Actions of the pane's buttons, keys and check boxes.
    void addFilesToExclusionList(bool folders);
    void addPathsToExclusionList(const QStringList &paths);
    void removeFilesFromExclusionList();
    void addPartialPathToExclusionList();
    void removePartialPathFromExclusionList();
    void toggleCheckBoxState(bool partialTable, int row);
    bool renamePattern(int row, const QString &text);
    void ExcludeHiddenChanged();
    // The main application's {"add": path} or {"remove": path}.
    void addRemoveFileToExclude(const QVariantMap &userInfo);

    const QList<SourceListNode> &exclusionRows() const { return mExcludeFileDataSource; }
    const QList<SourceListNode> &patternRows() const { return partialExcludeTagValueArr; }
    const QStringList &defaultExclusions() const { return mDefaultExcludeFilesArray; }
    bool isDefaultExclusion(const QString &path) const { return mDefaultExcludeFilesArray.contains(path); }
    QString messageText() const;

    // The open panel: chosen paths, nothing on cancel. Tests replace it.
    using OpenPanel = std::function<QStringList(QWidget *parent, bool folders)>;
    static void setOpenPanelHook(OpenPanel hook);

    // One dictionary of the file after a save: what is in the file now,
    // with the entries the pane changed since base (added, changed,
    // removed) applied to it.
    static QVariantMap mergedDictionary(const QVariantMap &current, const QVariantMap &base, const QVariantMap &mine);

    static const QString kDefaultExclusion;
    static const QString kUserExclusion;
    static const QString kPartialExclusion;
    static const QString kExcludeHiddenKey;

private:
    void fetchPreferenceValuesFromFile();
    void loadExcludePreference(const QVariantMap &user, bool hidden);
    void loadPartialExcludePreference(const QVariantMap &user);
    void reloadTables();
    void updateButtons();
    void post(const QString &object, const QVariant &value);
    int selectedRow(KeyDownInTableView *table) const;
    void setMessage(const QString &text);
    QVariantMap desiredDictionaries() const;

    KeyDownInTableView *mExcludeFilesTableView = nullptr;
    QStringList mDefaultExcludeFilesArray;
    KeyDownInTableView *mPartialExcludeListTableView = nullptr;
    QList<SourceListNode> partialExcludeTagValueArr;
    User mUserObject;
    QList<SourceListNode> mExcludeFileDataSource;
    QCheckBox *excludeCheckbox = nullptr;
    QPushButton *mRemoveButton = nullptr;
    QPushButton *mAddPatternButton = nullptr;
    QPushButton *mRemovePatternButton = nullptr;
    QLabel *mMessage = nullptr;
    ExcludeTableModel *mMainModel = nullptr;
    ExcludeTableModel *mPartialModel = nullptr;
    // The three dictionaries as the pane last read or wrote them.
    QVariantMap mBaseline;
    friend class ExcludeTableModel;
};
