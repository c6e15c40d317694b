/*
 * Edits one user's backup exclusions: a list of paths and a list of name patterns, each shown by a
 * table model that reads the pane's list directly. loadExcludeSet fills both lists from the
 * preferences file and keeps a copy of what it read as the baseline. The editing actions change a
 * list, reset the models and call saveExcludePreference, which merges the pane's changes since the
 * baseline into whatever the file holds by then. Path changes are also posted to the main
 * application, and its own notifications change the path list through addRemoveFileToExclude.
 */
#include "monitor/monitor/ExcludeViewController.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/SVUtility.h"
#include "monitor/monitor/KavrinMonitorPreferencesFile.h"
#include "monitor/monitor/KeyDownInTableView.h"
#include "monitor/monitor/iTunesScrollView.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// These strings are keys in the preferences file, so changing one would leave the saved entries
// unread. The first three lie inside the user's own dictionary; the hidden-files key lies at the
// top level and is shared by all users of the file.
const QString ExcludeViewController::kDefaultExclusion = QStringLiteral("Default Exclusion");
const QString ExcludeViewController::kUserExclusion = QStringLiteral("User specified Exclusion");
const QString ExcludeViewController::kPartialExclusion = QStringLiteral("Partial File Exclusion");
const QString ExcludeViewController::kExcludeHiddenKey = QStringLiteral("enableExcludeHiddenFilesKey");

namespace {

// The name is also the mark of an unnamed pattern: updateButtons, addPartialPathToExclusionList
// and renamePattern recognise the placeholder by comparing with it.
const QString kNewItem = QStringLiteral("New Item");

// A function-local static is built on first use, so the hook can be set without depending on the
// order in which static objects are initialised. It is shared by all panes.
ExcludeViewController::OpenPanel &openPanelHook()
{
    static ExcludeViewController::OpenPanel hook;
    return hook;
}

// Returns an empty list when the user cancels. A hook, if set, replaces both dialogs and gets the
// same two arguments.
QStringList runOpenPanel(QWidget *parent, bool folders)
{
    if (openPanelHook())
        return openPanelHook()(parent, folders);
    if (folders) {
        const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Choose a folder to exclude"));
        return folder.isEmpty() ? QStringList() : QStringList{folder};
    }
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Choose files to exclude"));
}

// A path that does not exist counts as a file, because isDir is false for it.
bool isFileRow(const QString &path)
{
    return !QFileInfo(path).isDir();
}

// Reduces a stored value to 0 or 1, whatever its type. Text counts as on only when it is "1" after
// trimming: " 1 " gives 1, "yes" gives 0. A number is on when it is not zero, and a missing value
// gives 0.
int stateOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed() == QLatin1String("1") ? 1 : 0;
    return value.toInt() != 0 ? 1 : 0;
}

// Compares by state and not by QVariant, since the seeded defaults hold a bool while the pane
// writes integers: true and 1 must count as equal. With equal sizes, finding every key of a in b
// proves that the key sets match.
bool sameStates(const QVariantMap &a, const QVariantMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        if (!b.contains(it.key()) || stateOf(it.value()) != stateOf(b.value(it.key())))
            return false;
    return true;
}

// Patterns that would leave every file out.
bool takesEverything(const QString &pattern)
{
    // Only the whole pattern counts: " * " is caught after trimming, while "*.txt" passes.
    const QString p = pattern.trimmed();
    return p == QLatin1String("*") || p == QLatin1String("/") || p == QLatin1String("*.*");
}

} // namespace

// The rows of one of the pane's tables: a check-box column and the path
// (or pattern) with its icon.
class ExcludeTableModel : public QAbstractTableModel
{
public:
    // The pane is both the parent, which deletes the model, and the source of the rows.
    ExcludeTableModel(ExcludeViewController *pane, bool partial) : QAbstractTableModel(pane), mPane(pane), mPartial(partial) {}

    // A reset makes the view drop its selection without a selectionChanged signal, so code that
    // reloads must refresh the buttons itself.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    // The live list, not a copy. A change to it shows reliably only after reload.
    const QList<SourceListNode> &rows() const
    {
        return mPartial ? mPane->partialExcludeTagValueArr : mPane->mExcludeFileDataSource;
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(rows().size()); }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // The list can shrink before the model is reset, so a row past its end gives nothing
        // instead of reading out of range.
        if (!index.isValid() || index.row() >= rows().size())
            return {};
        const SourceListNode &node = rows().at(index.row());
        if (index.column() == 0)
            return role == Qt::CheckStateRole ? QVariant(node.state() ? Qt::Checked : Qt::Unchecked) : QVariant();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return node.name();
        case Qt::ToolTipRole:
            return mPartial ? QVariant() : QVariant(node.name());
        case Qt::DecorationRole: {
            static QFileIconProvider icons;
            // Patterns are not paths, and an excluded path may be gone from the disk; both get the
            // plain file icon.
            if (mPartial || !QFileInfo::exists(node.name()))
                return icons.icon(QFileIconProvider::File);
            return icons.icon(QFileInfo(node.name()));
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        if (section == 0)
            return QString();
        return mPartial ? QStringLiteral("Partial file name") : QStringLiteral("Path");
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid() || index.row() >= rows().size())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (index.column() == 0) {
            // A default exclusion's check box cannot be clicked.
            if (!mPartial && mPane->isDefaultExclusion(rows().at(index.row()).name()))
                return Qt::ItemIsSelectable;
            return f | Qt::ItemIsUserCheckable;
        }
        // Only pattern names can be edited in place; paths change through the add and remove
        // buttons.
        return mPartial ? f | Qt::ItemIsEditable : f;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.row() >= rows().size())
            return false;
        if (index.column() == 0 && role == Qt::CheckStateRole) {
            // One click, one change: the toggle posts and saves.
            const int wanted = value.toInt() == Qt::Checked ? 1 : 0;
            // The pane can only flip a state, so a request for the state the row already has must
            // be dropped or it would turn the row the other way.
            if (rows().at(index.row()).state() != wanted)
                mPane->toggleCheckBoxState(mPartial, index.row());
            return true;
        }
        // A refused name returns false and leaves the row as it was. No dataChanged is emitted,
        // because an accepted rename resets the model.
        if (mPartial && index.column() == 1 && role == Qt::EditRole)
            return mPane->renamePattern(index.row(), value.toString());
        return false;
    }

private:
    ExcludeViewController *mPane;
    bool mPartial;
};

void ExcludeViewController::setOpenPanelHook(OpenPanel hook)
{
    openPanelHook() = std::move(hook);
}

// Three-way merge: base is what the pane last knew of the file, mine is what it wants now, current
// is what the file holds. With base {A:1, B:1}, mine {A:0, C:1} and current {A:1, B:1, D:1}, A was
// switched off, C is new and B was removed here, while D came from elsewhere and stays: {A:0, C:1,
// D:1}.
QVariantMap ExcludeViewController::mergedDictionary(const QVariantMap &current, const QVariantMap &base,
                                                    const QVariantMap &mine)
{
    QVariantMap merged = current;
    // An entry the pane has not touched is left alone, so another writer's change or removal of it
    // stands. If both changed the same entry, the pane's value wins.
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        if (!base.contains(it.key()) || stateOf(base.value(it.key())) != stateOf(it.value()))
            merged.insert(it.key(), it.value());
    for (auto it = base.cbegin(); it != base.cend(); ++it)
        if (!mine.contains(it.key()))
            merged.remove(it.key());
    return merged;
}

namespace {

KeyDownInTableView *makeTable(QWidget *parent, const char *name, const QString &accessibleName,
                              QAbstractItemModel *model)
{
    auto *table = new KeyDownInTableView(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setAccessibleName(accessibleName);
    // The model goes in before the header is set up, because section 0 exists only once there is a
    // model.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // selectedRow takes the first selected row as the only one, and the remove actions rely on
    // that.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(0, 26);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setIconSize(QSize(16, 16));
    iTunesScrollView::installScrollers(*table);
    return table;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &title)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

ExcludeViewController::ExcludeViewController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("excludeView"));
    mDefaultExcludeFilesArray = SVUtility::defaultExclusionPaths();
    // The models must exist before makeTable is called, which attaches them to the tables.
    mMainModel = new ExcludeTableModel(this, false);
    mPartialModel = new ExcludeTableModel(this, true);

    auto *heading = new QLabel(QStringLiteral("Files and folders left out of your backups:"), this);
    heading->setObjectName(QStringLiteral("excludeHeading"));
    mExcludeFilesTableView = makeTable(this, "excludeFilesTable", QStringLiteral("Excluded files and folders"), mMainModel);
    auto *addFiles = makeButton(this, "addFilesButton", QStringLiteral("Add Files..."));
    auto *addFolder = makeButton(this, "addFolderButton", QStringLiteral("Add Folder..."));
    mRemoveButton = makeButton(this, "removeFilesButton", QStringLiteral("Remove"));

    auto *partialHeading = new QLabel(QStringLiteral("File names containing:"), this);
    partialHeading->setObjectName(QStringLiteral("partialHeading"));
    mPartialExcludeListTableView = makeTable(this, "partialExcludeTable", QStringLiteral("Excluded names"), mPartialModel);
    mAddPatternButton = makeButton(this, "addPatternButton", QStringLiteral("Add Name"));
    mRemovePatternButton = makeButton(this, "removePatternButton", QStringLiteral("Remove Name"));

    excludeCheckbox = new QCheckBox(QStringLiteral("Exclude hidden files from backups"), this);
    excludeCheckbox->setObjectName(QStringLiteral("excludeHiddenFilesCheckBox"));
    excludeCheckbox->setChecked(true);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("excludeMessageLabel"));
    mMessage->setWordWrap(true);
    mMessage->setStyleSheet(QStringLiteral("color: %1;").arg(KVDrawing::readable(palette(), QColor(0xa0, 0x20, 0x20)).name()));
    mMessage->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addFiles);
    buttons->addWidget(addFolder);
    buttons->addStretch(1);
    buttons->addWidget(mRemoveButton);
    auto *patternButtons = new QHBoxLayout;
    patternButtons->addWidget(mAddPatternButton);
    patternButtons->addStretch(1);
    patternButtons->addWidget(mRemovePatternButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(heading);
    layout->addWidget(mExcludeFilesTableView, 3);
    layout->addLayout(buttons);
    layout->addSpacing(6);
    layout->addWidget(partialHeading);
    layout->addWidget(mPartialExcludeListTableView, 2);
    layout->addLayout(patternButtons);
    layout->addWidget(excludeCheckbox);
    layout->addWidget(mMessage);

    // clicked carries a checked flag, which a direct connection would pass as the folders
    // argument. The lambdas give each button its own fixed value.
    connect(addFiles, &QPushButton::clicked, this, [this] { addFilesToExclusionList(false); });
    connect(addFolder, &QPushButton::clicked, this, [this] { addFilesToExclusionList(true); });
    connect(mRemoveButton, &QPushButton::clicked, this, &ExcludeViewController::removeFilesFromExclusionList);
    connect(mAddPatternButton, &QPushButton::clicked, this, &ExcludeViewController::addPartialPathToExclusionList);
    connect(mRemovePatternButton, &QPushButton::clicked, this,
            &ExcludeViewController::removePartialPathFromExclusionList);
    // clicked and not toggled: loading calls setChecked, which emits toggled, and that would start
    // a save in the middle of a load.
    connect(excludeCheckbox, &QCheckBox::clicked, this, &ExcludeViewController::ExcludeHiddenChanged);
    connect(mExcludeFilesTableView, &KeyDownInTableView::deleteItemFromTableView, this,
            &ExcludeViewController::removeFilesFromExclusionList);
    connect(mPartialExcludeListTableView, &KeyDownInTableView::deleteItemFromTableView, this,
            &ExcludeViewController::removePartialPathFromExclusionList);
    // The selection model is created by setModel. Giving a table another model later would replace
    // it and lose this connection.
    connect(mExcludeFilesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ExcludeViewController::updateButtons);
    connect(mPartialExcludeListTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ExcludeViewController::updateButtons);

    // Only messages from the main application are handled. With this pane as the context object,
    // the connection ends when the pane is destroyed.
    connect(KVDistributedNotificationCenter::defaultCenter(), &KVDistributedNotificationCenter::notificationReceived, this,
            [this](const QString &name, const QString &, const QVariantMap &info) {
                if (name == QLatin1String(FromMainApplication))
                    addRemoveFileToExclude(info);
            });
    updateButtons();
}

ExcludeViewController::~ExcludeViewController() = default;

QString ExcludeViewController::messageText() const
{
    // isVisible is false while the pane itself is not on screen. isHidden tells whether the label
    // was hidden explicitly, so a message set on an unshown pane is still returned.
    return mMessage->isVisible() || !mMessage->isHidden() ? mMessage->text() : QString();
}

// Empty text also hides the label, so this is how a message is cleared.
void ExcludeViewController::setMessage(const QString &text)
{
    mMessage->setText(text);
    mMessage->setVisible(!text.isEmpty());
}

// Returns -1 when nothing is selected. There is no sorting proxy between view and model, so the
// row is also the index in the pane's list.
int ExcludeViewController::selectedRow(KeyDownInTableView *table) const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Default exclusions cannot be removed with the button, and no second placeholder can be added
// while one is still unnamed.
void ExcludeViewController::updateButtons()
{
    const int row = selectedRow(mExcludeFilesTableView);
    mRemoveButton->setEnabled(row >= 0 && row < mExcludeFileDataSource.size() &&
                              !isDefaultExclusion(mExcludeFileDataSource.at(row).name()));
    const int pattern = selectedRow(mPartialExcludeListTableView);
    mRemovePatternButton->setEnabled(pattern >= 0 && pattern < partialExcludeTagValueArr.size());
    mAddPatternButton->setEnabled(std::none_of(partialExcludeTagValueArr.cbegin(), partialExcludeTagValueArr.cend(),
                                               [](const SourceListNode &n) { return n.name() == kNewItem; }));
}

// The buttons come last because both resets clear the selections they depend on.
void ExcludeViewController::reloadTables()
{
    mMainModel->reload();
    mPartialModel->reload();
    updateButtons();
}

// The same word is the notification's object and the key of its value: post("add", paths) sends
// object "add" with {"add": paths}.
void ExcludeViewController::post(const QString &object, const QVariant &value)
{
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(QString::fromLatin1(ToMainApplication), object,
                                                                          {{object, value}});
}

// --- Loading and saving ---------------------------------------------------------

void ExcludeViewController::loadExcludeSet()
{
    setMessage(QString());
    const QString user = mUserObject.UserName();
    // With no user there is nothing to show or save. The baseline goes too, so that one user's
    // entries are not merged into another's.
    if (user.isEmpty()) {
        mExcludeFileDataSource.clear();
        partialExcludeTagValueArr.clear();
        mBaseline.clear();
        reloadTables();
        return;
    }
    // Must run before the read below, so that a user without default exclusions already has them
    // in the file when it is loaded.
    fetchPreferenceValuesFromFile();
    const QVariantMap prefs = KavrinMonitorPreferencesFile::read();
    const QVariantMap forUser = prefs.value(user).toMap();
    // Hidden files are excluded unless the file says otherwise.
    loadExcludePreference(forUser, prefs.contains(kExcludeHiddenKey) ? stateOf(prefs.value(kExcludeHiddenKey)) != 0 : true);
    loadPartialExcludePreference(forUser);
    // The baseline is what the file held, not what the lists made of it, so anything the pane
    // sorted differently while loading counts as its own change.
    mBaseline.clear();
    for (const QString &key : {kDefaultExclusion, kUserExclusion, kPartialExclusion})
        mBaseline.insert(key, forUser.value(key).toMap());
    reloadTables();
    // Writes back what the file lacked, such as the hidden-files setting or an empty dictionary.
    saveExcludePreference();
}

void ExcludeViewController::fetchPreferenceValuesFromFile()
{
    const QString user = mUserObject.UserName();
    KavrinMonitorPreferencesFile::update([&](QVariantMap &prefs) {
        QVariantMap forUser = prefs.value(user).toMap();
        // Defaults are seeded once. A dictionary that is already there is kept as it is, even an
        // empty one, so the user's states survive.
        if (forUser.contains(kDefaultExclusion))
            return;
        QVariantMap defaults;
        for (const QString &path : std::as_const(mDefaultExcludeFilesArray))
            defaults.insert(path, true);
        forUser.insert(kDefaultExclusion, defaults);
        prefs.insert(user, forUser);
    });
}

// Only fills the list; the main model is not reset here, so a caller has to follow with
// reloadTables, as both do.
void ExcludeViewController::loadExcludePreference(const QVariantMap &user, bool hidden)
{
    mExcludeFileDataSource.clear();
    excludeCheckbox->setChecked(hidden);
    // Defaults are read first, so a path that stands in both dictionaries appears once, with the
    // state from the default one.
    for (const QString &key : {kDefaultExclusion, kUserExclusion}) {
        const QVariantMap entries = user.value(key).toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const bool listed = std::any_of(mExcludeFileDataSource.cbegin(), mExcludeFileDataSource.cend(),
                                            [&](const SourceListNode &n) { return n.name() == it.key(); });
            if (!listed)
                mExcludeFileDataSource.append(SourceListNode(it.key(), stateOf(it.value()), isFileRow(it.key())));
        }
    }
    std::stable_sort(mExcludeFileDataSource.begin(), mExcludeFileDataSource.end(), SourceListNode::compare);
}

void ExcludeViewController::loadPartialExcludePreference(const QVariantMap &user)
{
    partialExcludeTagValueArr.clear();
    const QVariantMap entries = user.value(kPartialExclusion).toMap();
    // The map gives the patterns in key order. One added later stands at the end until the next
    // load.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        partialExcludeTagValueArr.append(SourceListNode(it.key(), stateOf(it.value()), false));
    mPartialModel->reload();
}

// Where a path is stored depends on isDefaultExclusion and not on the dictionary it was read from.
// If a path read from the default dictionary is no longer a default, it lands in the user's
// dictionary here, and the merge then removes it from the default one.
QVariantMap ExcludeViewController::desiredDictionaries() const
{
    QVariantMap defaults, own, partial;
    for (const SourceListNode &node : mExcludeFileDataSource)
        (isDefaultExclusion(node.name()) ? defaults : own).insert(node.name(), qlonglong(node.state()));
    for (const SourceListNode &node : partialExcludeTagValueArr)
        partial.insert(node.name(), qlonglong(node.state()));
    return {{kDefaultExclusion, defaults}, {kUserExclusion, own}, {kPartialExclusion, partial}};
}

// The wanted state is collected before the update, and the merge runs inside it on the contents
// handed to the callback, so entries others wrote since the load are kept.
void ExcludeViewController::saveExcludePreference()
{
    const QString user = mUserObject.UserName();
    if (user.isEmpty())
        return;
    const QVariantMap mine = desiredDictionaries();
    QVariantMap saved;
    const bool written = KavrinMonitorPreferencesFile::update([&](QVariantMap &prefs) {
        // Not merged: the check box simply overwrites the stored value.
        prefs.insert(kExcludeHiddenKey, excludeCheckbox->isChecked());
        QVariantMap forUser = prefs.value(user).toMap();
        // A dictionary the file lacks (a new or lost file) is the pane's.
        for (const QString &key : {kDefaultExclusion, kUserExclusion, kPartialExclusion})
            forUser.insert(key, forUser.contains(key) ? mergedDictionary(forUser.value(key).toMap(),
                                                                         mBaseline.value(key).toMap(),
                                                                         mine.value(key).toMap())
                                                      : mine.value(key));
        prefs.insert(user, forUser);
        saved = forUser;
    });
    // The baseline stays unchanged after a failed write, so the next save still sees these changes
    // as the pane's own and tries them again.
    if (!written)
        return;
    bool othersChanged = false;
    for (const QString &key : {kDefaultExclusion, kUserExclusion, kPartialExclusion}) {
        // The merged result is now what the file holds, so later changes are measured against it.
        // Keeping the old baseline would repeat past additions and removals over other writers'
        // newer ones.
        mBaseline.insert(key, saved.value(key).toMap());
        othersChanged = othersChanged || !sameStates(saved.value(key).toMap(), mine.value(key).toMap());
    }
    // Another writer's changes came in with the merge: show them.
    if (othersChanged) {
        loadExcludePreference(saved, excludeCheckbox->isChecked());
        loadPartialExcludePreference(saved);
        reloadTables();
    }
}

// --- Actions --------------------------------------------------------------------

void ExcludeViewController::addFilesToExclusionList(bool folders)
{
    const QStringList chosen = runOpenPanel(window(), folders);
    if (!chosen.isEmpty())
        addPathsToExclusionList(chosen);
}

void ExcludeViewController::addPathsToExclusionList(const QStringList &paths)
{
    QStringList added;
    for (const QString &chosen : paths) {
        // Paths are compared as text, so they are put into one form first: "/tmp/a/../b/" becomes
        // "/tmp/b" and cannot be listed twice.
        const QString path = QDir::cleanPath(chosen);
        if (path.isEmpty())
            continue;
        auto it = std::find_if(mExcludeFileDataSource.begin(), mExcludeFileDataSource.end(),
                               [&](const SourceListNode &n) { return n.name() == path; });
        // A path already in the list is switched on again instead of being added a second time.
        if (it != mExcludeFileDataSource.end())
            it->setState(1);
        else
            mExcludeFileDataSource.append(SourceListNode(path, 1, isFileRow(path)));
        added << path;
    }
    if (added.isEmpty())
        return;
    std::stable_sort(mExcludeFileDataSource.begin(), mExcludeFileDataSource.end(), SourceListNode::compare);
    reloadTables();
    // Sorting may have moved the new row, so it is looked up by name before scrolling to it.
    for (int row = 0; row < mExcludeFileDataSource.size(); ++row)
        if (mExcludeFileDataSource.at(row).name() == added.last())
            mExcludeFilesTableView->scrollTo(mMainModel->index(row, 1));
    post(QStringLiteral("add"), added);
    saveExcludePreference();
}

void ExcludeViewController::removeFilesFromExclusionList()
{
    const int row = selectedRow(mExcludeFilesTableView);
    if (row < 0 || row >= mExcludeFileDataSource.size())
        return;
    // Posted first, while the row still exists to give its name.
    post(QStringLiteral("Remove"), mExcludeFileDataSource.at(row).name());
    mExcludeFileDataSource.removeAt(row);
    reloadTables();
    saveExcludePreference();
}

void ExcludeViewController::addPartialPathToExclusionList()
{
    if (std::any_of(partialExcludeTagValueArr.cbegin(), partialExcludeTagValueArr.cend(),
                    [](const SourceListNode &n) { return n.name() == kNewItem; }))
        return;
    // The placeholder excludes nothing until it has a name of its own.
    partialExcludeTagValueArr.append(SourceListNode(kNewItem, 0, false));
    reloadTables();
    // The reset above has to come first, so that the model knows the new row. Patterns are
    // appended without sorting, so it is the last one.
    const QModelIndex cell = mPartialModel->index(int(partialExcludeTagValueArr.size()) - 1, 1);
    mPartialExcludeListTableView->setCurrentIndex(cell);
    mPartialExcludeListTableView->edit(cell);
    // The placeholder is saved switched off, so leaving the editor without typing a name keeps an
    // inactive row.
    saveExcludePreference();
}

void ExcludeViewController::removePartialPathFromExclusionList()
{
    const int row = selectedRow(mPartialExcludeListTableView);
    if (row < 0 || row >= partialExcludeTagValueArr.size())
        return;
    // Pattern changes go to the file only; nothing is posted for them, unlike changes to the path
    // list.
    partialExcludeTagValueArr.removeAt(row);
    reloadTables();
    saveExcludePreference();
}

// Returns false for a name it refuses, and the row keeps its old one. In the file a rename is a
// removal and an addition: with "a" in the baseline and "b" in the list, the merge inserts "b" and
// drops "a".
bool ExcludeViewController::renamePattern(int row, const QString &text)
{
    if (row < 0 || row >= partialExcludeTagValueArr.size() || text.trimmed().isEmpty())
        return false;
    // Closing the editor without a change counts as success, with no message and no save.
    if (text == partialExcludeTagValueArr.at(row).name())
        return true;
    if (takesEverything(text)) {
        setMessage(QStringLiteral("\"%1\" would leave every file out of your backups; it was not added.").arg(text.trimmed()));
        return false;
    }
    if (std::any_of(partialExcludeTagValueArr.cbegin(), partialExcludeTagValueArr.cend(),
                    [&](const SourceListNode &n) { return n.name() == text; })) {
        setMessage(QStringLiteral("\"%1\" is in the list already.").arg(text));
        return false;
    }
    setMessage(QString());
    SourceListNode &node = partialExcludeTagValueArr[row];
    // A first name switches the pattern on; renaming it later leaves its state alone, so a pattern
    // that is off stays off. The test has to come before setName, which overwrites the
    // placeholder's name.
    if (node.name() == kNewItem)
        node.setState(1);
    node.setName(text);
    mPartialModel->reload();
    updateButtons();
    saveExcludePreference();
    return true;
}

void ExcludeViewController::toggleCheckBoxState(bool partialTable, int row)
{
    if (partialTable) {
        if (row < 0 || row >= partialExcludeTagValueArr.size())
            return;
        SourceListNode &node = partialExcludeTagValueArr[row];
        node.setState(node.state() ? 0 : 1);
    } else {
        if (row < 0 || row >= mExcludeFileDataSource.size())
            return;
        SourceListNode &node = mExcludeFileDataSource[row];
        // The check box of a default exclusion is disabled in the model already; this also holds
        // for direct calls.
        if (isDefaultExclusion(node.name()))
            return;
        // The old state decides the message, so it is sent before the flip below. To the main
        // application a path switched off is the same as one removed, although its row stays here.
        if (node.state() == 0)
            post(QStringLiteral("add"), QStringList{node.name()});
        else
            post(QStringLiteral("Remove"), node.name());
        node.setState(node.state() ? 0 : 1);
    }
    reloadTables();
    saveExcludePreference();
}

void ExcludeViewController::ExcludeHiddenChanged()
{
    // The check box has already changed when clicked arrives, and the save reads it directly.
    saveExcludePreference();
}

// Applies a change made in the main application. Nothing is posted back, which would echo the
// message to its sender.
void ExcludeViewController::addRemoveFileToExclude(const QVariantMap &userInfo)
{
    if (mUserObject.UserName().isEmpty())
        return;
    if (userInfo.contains(QStringLiteral("add"))) {
        const QVariant value = userInfo.value(QStringLiteral("add"));
        // "add" may carry one path as a string or several as a list.
        const QStringList paths = value.typeId() == QMetaType::QString ? QStringList{value.toString()} : value.toStringList();
        for (const QString &path : paths) {
            if (path.isEmpty())
                continue;
            auto it = std::find_if(mExcludeFileDataSource.begin(), mExcludeFileDataSource.end(),
                                   [&](const SourceListNode &n) { return n.name() == path; });
            // As with paths added here, a known path is switched on and not duplicated.
            if (it != mExcludeFileDataSource.end())
                it->setState(1);
            else
                mExcludeFileDataSource.append(SourceListNode(path, 1, isFileRow(path)));
        }
    } else if (userInfo.contains(QStringLiteral("remove"))) {
        const QString path = userInfo.value(QStringLiteral("remove")).toString();
        auto it = std::find_if(mExcludeFileDataSource.begin(), mExcludeFileDataSource.end(),
                               [&](const SourceListNode &n) { return n.name() == path; });
        if (it != mExcludeFileDataSource.end())
            mExcludeFileDataSource.erase(it);
    } else {
        // A message with neither key changes nothing, so the reload, which would drop the user's
        // selection, and the save are skipped.
        return;
    }
    reloadTables();
    saveExcludePreference();
}
