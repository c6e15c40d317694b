/*
 * Shows and stores an account's general backup settings: the hidden-files switch, the folder name
 * this computer backs up under, the Time Machine folders to include and the proxy settings widget.
 * The account must be set before loadPrefrences, which fills the controls from the files and then
 * saves them back, so defaults are stored at once. Three stores are involved: the monitor's
 * preferences file, a state file keyed by account name for the folder name, and a per-account list
 * of Time Machine paths. The rows in mTimeMachineVolumes are shared with the table model, which
 * holds no copy; a tick goes through the model to the pane, out on the notification center and
 * into the list file. A notification from the main application or a change of drives rebuilds the
 * rows from that file.
 */
#include "monitor/monitor/GeneralViewController.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVImages.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "monitor/monitor/KavrinMonitorPreferencesFile.h"
#include "monitor/monitor/MonitorProxyController.h"
#include "monitor/monitor/SVGradientSelectionTableView.h"
#include "monitor/monitor/iTunesScrollView.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVSystemIdentity.h"
#include "platform/KVVolumes.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

// The trailing blank is part of the stored key. Without it, saved values would no longer be found
// and the box would come up ticked.
const QString GeneralViewController::kShowHiddenFilesKey = QStringLiteral("ShowHiddenFilesKey ");

namespace {

// Keys inside one account's entry of the state file, which is a dictionary of dictionaries:
// account name, then these two keys, with the text "1" and the folder name as values.
const QString kEnableKey = QStringLiteral("EnableMultipleMacBackupKey");
const QString kFolderNameKey = QStringLiteral("MultipleMacFolderName");

// Returns a reference to a function-local static, so setComputerNameSource can assign through it.
// While it is empty, defaultFolderName asks the system for the name.
std::function<QString()> &computerNameSource()
{
    static std::function<QString()> source;
    return source;
}

// Content that is not a list gives an empty result, and entries that are not strings are skipped.
// saveTimeMachineBackupSet writes this result back, so skipped entries leave the file at the next
// save.
QStringList readList(const QString &path)
{
    QStringList list;
    for (const QVariant &entry : KVPlist::read(path).toList())
        if (entry.typeId() == QMetaType::QString)
            list << entry.toString();
    return list;
}

QToolButton *hintButton(QWidget *parent, const char *name, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QStringLiteral("?"));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The Time Machine rows: a check box and the folder's title with its icon.
class TimeMachineTableModel : public QAbstractTableModel
{
public:
    explicit TimeMachineTableModel(GeneralViewController *pane) : QAbstractTableModel(pane), mPane(pane)
    {
        mIcon = KVImages::imageNamed(QStringLiteral("timemachine"));
        if (!mIcon.isNull())
            mIcon = mIcon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // The rows live in the pane, so there is nothing to copy here. The reset makes the view ask
    // for row count and data again, and it must follow every change to the pane's rows.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The table is flat: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : int(mPane->mTimeMachineVolumes.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= mPane->mTimeMachineVolumes.size())
            return {};
        const TimeMachineNode &node = mPane->mTimeMachineVolumes.at(index.row());
        // The first column answers only the check state role, so no text or icon appears beside
        // the box. Everything below is for the title column.
        if (index.column() == 0)
            return role == Qt::CheckStateRole ? QVariant(node.checkState() ? Qt::Checked : Qt::Unchecked) : QVariant();
        if (role == Qt::DisplayRole)
            return GeneralViewController::timeMachineRowTitle(node);
        if (role == Qt::ToolTipRole)
            return node.Path();
        if (role == Qt::DecorationRole && !mIcon.isNull())
            return mIcon;
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QString() : QStringLiteral("Time Machine folders on the attached drives");
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | (index.column() == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole ||
            index.row() >= mPane->mTimeMachineVolumes.size())
            return false;
        // The pane's method flips the state rather than setting it, so it is called only when the
        // wanted state differs. Setting a ticked row to ticked again posts nothing and writes
        // nothing. The flip resets the model, which is why no dataChanged is emitted here.
        if (mPane->mTimeMachineVolumes.at(index.row()).checkState() != (value.toInt() == Qt::Checked))
            mPane->toggleCheckBoxSate(index.row());
        return true;
    }

private:
    GeneralViewController *mPane;
    QPixmap mIcon;
};

GeneralViewController::GeneralViewController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("generalView"));
    const bool kavrin = SVUtility::isKavrinApplication();
    const QString brand = kavrin ? QStringLiteral("Kavrin") : QStringLiteral("Solvane");

    showHiddenFilesButtonForDOZ = new QCheckBox(QStringLiteral("Show hidden files when choosing files to back up"), this);
    showHiddenFilesButtonForDOZ->setObjectName(QStringLiteral("showHiddenFilesCheckBox"));
    showHiddenFilesButtonForDOZ->setChecked(true);

    // This box is ticked and disabled from the start: for these accounts the folder of its own is
    // not optional, only its name is.
    enableMultipleMacBackupForDOZ = new QCheckBox(QStringLiteral("Back up this computer into a folder of its own:"), this);
    enableMultipleMacBackupForDOZ->setObjectName(QStringLiteral("multipleMacCheckBox"));
    enableMultipleMacBackupForDOZ->setChecked(true);
    enableMultipleMacBackupForDOZ->setEnabled(false);
    enableMultipleMacBackup = new QCheckBox(QStringLiteral("Back up this computer into a folder named after it"), this);
    enableMultipleMacBackup->setObjectName(QStringLiteral("multipleMacServerCheckBox"));
    enableMultipleMacBackup->setChecked(true);
    multipleMacOptionsBtnForDOZ = new QLineEdit(this);
    multipleMacOptionsBtnForDOZ->setObjectName(QStringLiteral("multipleMacFolderNameField"));
    // Qt applies the limit to setText as well as to typing, so a longer name that loadPrefrences
    // puts in is cut, and the save that follows takes the cut text.
    multipleMacOptionsBtnForDOZ->setMaxLength(kFolderNameLength);
    mFolderNameMessage = new QLabel(this);
    mFolderNameMessage->setObjectName(QStringLiteral("folderNameMessageLabel"));
    mFolderNameMessage->setWordWrap(true);
    mFolderNameMessage->setStyleSheet(QStringLiteral("color: %1;").arg(KVDrawing::readable(palette(), QColor(0xa0, 0x20, 0x20)).name()));
    mFolderNameMessage->hide();
    mMMTooltipButton = hintButton(
        this, "multipleMacHintButton",
        QStringLiteral("Backup data from multiple computers to a single %1 account while avoiding any data overlap. By "
                       "default, %1 creates a unique folder with the name of the computer to backup data from multiple "
                       "computers into a single %1 account.")
            .arg(brand));

    mModel = new TimeMachineTableModel(this);
    mTableView = new SVGradientSelectionTableView(this);
    mTableView->setObjectName(QStringLiteral("timeMachineTable"));
    mTableView->setAccessibleName(QStringLiteral("Computers backed up into this account"));
    mTableView->setModel(mModel);
    mTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    mTableView->verticalHeader()->hide();
    mTableView->verticalHeader()->setDefaultSectionSize(20);
    mTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    mTableView->horizontalHeader()->resizeSection(0, 26);
    mTableView->horizontalHeader()->setStretchLastSection(true);
    mTableView->setShowGrid(false);
    mTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTableView->setMinimumHeight(80);
    iTunesScrollView::installScrollers(*mTableView);
    // Parented to the viewport so that it lies over the empty list instead of taking space beside
    // it. loadTimeMachineBackupSet shows it only when there are no rows.
    mDefaultLabel = new QLabel(QStringLiteral("No drive attached now holds a Time Machine backup folder."), mTableView->viewport());
    mDefaultLabel->setObjectName(QStringLiteral("timeMachineDefaultLabel"));
    mDefaultLabel->setAlignment(Qt::AlignCenter);
    mDefaultLabel->setWordWrap(true);
    mDefaultLabel->setStyleSheet(QStringLiteral("color: %1;").arg(KVDrawing::readable(palette(), QColor(0x70, 0x70, 0x70)).name()));
    // The message fills the list's visible area whatever size it takes.
    auto *emptyList = new QVBoxLayout(mTableView->viewport());
    emptyList->setContentsMargins(8, 4, 8, 4);
    emptyList->addWidget(mDefaultLabel);
    mTMTooltipButton = hintButton(this, "timeMachineHintButton",
                                  QStringLiteral("Ticked Time Machine folders are backed up with your backup set."));

    mProxy = new MonitorProxyController(this);
    mProxyTooltipButton = hintButton(
        this, "proxyHintButton",
        QStringLiteral("This option helps you to set %1 Wanderly to work if your computer connect through a proxy.").arg(brand));

    // The box, the field and the hint share one widget so that showAccountKind can show or hide
    // them together.
    mFolderNameRow = new QWidget(this);
    mFolderNameRow->setObjectName(QStringLiteral("multipleMacFolderNameRow"));
    auto *nameRow = new QHBoxLayout(mFolderNameRow);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(enableMultipleMacBackupForDOZ);
    nameRow->addWidget(multipleMacOptionsBtnForDOZ, 1);
    nameRow->addWidget(mMMTooltipButton);
    auto *tmHeading = new QHBoxLayout;
    tmHeading->addWidget(new QLabel(QStringLiteral("Time Machine folders to back up:"), this));
    tmHeading->addStretch(1);
    tmHeading->addWidget(mTMTooltipButton);
    auto *proxyBox = new QGroupBox(QStringLiteral("Internet connection"), this);
    proxyBox->setObjectName(QStringLiteral("proxyBox"));
    auto *proxyLayout = new QHBoxLayout(proxyBox);
    proxyLayout->addWidget(mProxy, 1);
    proxyLayout->addWidget(mProxyTooltipButton, 0, Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(showHiddenFilesButtonForDOZ);
    layout->addWidget(mFolderNameRow);
    layout->addWidget(enableMultipleMacBackup);
    layout->addWidget(mFolderNameMessage);
    layout->addSpacing(4);
    layout->addLayout(tmHeading);
    layout->addWidget(mTableView, 1);
    layout->addWidget(proxyBox);

    // The clicked signal comes from the user's action and not from setChecked, so filling the box
    // in loadPrefrences does not start a save.
    connect(showHiddenFilesButtonForDOZ, &QCheckBox::clicked, this, &GeneralViewController::savePreferences);
    connect(multipleMacOptionsBtnForDOZ, &QLineEdit::editingFinished, this,
            [this] { multipleMacOptionsBtnSelected(); });
    connect(enableMultipleMacBackupForDOZ, &QCheckBox::clicked, this,
            [this] { multipleMacBackupSelected(enableMultipleMacBackupForDOZ); });
    connect(enableMultipleMacBackup, &QCheckBox::clicked, this,
            [this] { multipleMacBackupSelected(enableMultipleMacBackup); });
    showAccountKind();
    // The payload is ignored: the rows and their ticks are read again from the drives and the list
    // file, so the file decides what is shown, not the message.
    connect(KVDistributedNotificationCenter::defaultCenter(), &KVDistributedNotificationCenter::notificationReceived, this,
            [this](const QString &name, const QString &, const QVariantMap &) {
                if (name == QLatin1String(FromMainApplication))
                    loadTimeMachineBackupSet();
            });
    connect(KVVolumes::monitor(), &KVVolumes::volumesChanged, this, &GeneralViewController::volumesChanged);
}

// Takes effect the next time a default name is worked out; a name already in the field stays. An
// empty function brings back the system's name.
void GeneralViewController::setComputerNameSource(std::function<QString()> source)
{
    computerNameSource() = std::move(source);
}

// Turns a computer name into a folder name. A last word in parentheses is dropped whole, then the
// listed characters, then whatever is not a letter or digit at the ends. "Office PC (2)" becomes
// "Office PC" and then "OfficePC", while "Mac(2)" has no separate last word and becomes "Mac2".
// The result can be empty, as for "(2)".
QString GeneralViewController::getRemoteFolderName(const QString &computerName)
{
    QStringList pieces = computerName.split(QLatin1Char(' '));
    const QString last = pieces.isEmpty() ? QString() : pieces.last();
    QString name = computerName;
    if (last.startsWith(QLatin1Char('(')) && last.endsWith(QLatin1Char(')'))) {
        pieces.removeLast();
        name = pieces.join(QLatin1Char(' '));
    }
    // Blanks are in the list, so words run together. A slash is not, so it survives inside a name;
    // folderNameProblem refuses it.
    static const QStringList removed = {"$", "%", "^", "`", "~", "!", "#", "&", "*", "(", ")", "[", "]", "?", ";",
                                        "<", ">", QString(QChar(0x2019)), " ", "'"};
    for (const QString &s : removed)
        name.remove(s, Qt::CaseInsensitive);
    if (name.isEmpty())
        return QStringLiteral("");
    // Works on the two ends only: "-my_pc.local-" becomes "my_pc.local". The empty checks stop the
    // loops when nothing is left, as with "---".
    auto trim = [&](const std::function<bool(QChar)> &drop) {
        while (!name.isEmpty() && drop(name.front()))
            name.remove(0, 1);
        while (!name.isEmpty() && drop(name.back()))
            name.chop(1);
    };
    // Combining marks are spared in this pass and dropped from the ends by the last one.
    trim([](QChar c) { return !c.isLetterOrNumber() && !c.isMark(); });
    trim([](QChar c) { return c.isSymbol(); });
    trim([](QChar c) { return c.isMark(); });
    return name;
}

// Returns the reason a name is refused, or an empty string when it can be used, so callers test
// the result with isEmpty.
QString GeneralViewController::folderNameProblem(const QString &typed)
{
    if (typed.trimmed().isEmpty())
        return QStringLiteral("This computer's folder name cannot be empty or only blanks.");
    if (typed.contains(QLatin1Char('/')))
        return QStringLiteral("This computer's folder name cannot contain \"/\": it must be a single folder name.");
    // The last two checks judge the cleaned form, because that is what gets stored. "My PC!"
    // passes and is stored as "MyPC"; "!!!" is not blank but cleans to nothing and is refused.
    const QString cleaned = getRemoteFolderName(typed);
    if (cleaned.isEmpty())
        return QStringLiteral("This computer's folder name needs at least one letter or digit.");
    if (!KVSupportFileManager::isSinglePathComponent(cleaned))
        return QStringLiteral("This computer's folder name must be a single folder name.");
    return QString();
}

QString GeneralViewController::defaultFolderName()
{
    const QString computer = computerNameSource() ? computerNameSource()() : KVSystemIdentity::computerName();
    const QString name = getRemoteFolderName(computer);
    // Never an empty folder: the name the system keeps for this computer.
    return folderNameProblem(name).isEmpty() ? name : SVUtility::machineName();
}

QString GeneralViewController::folderNameMessage() const
{
    // Tests isHidden and not isVisible, so a message is reported even while the pane itself is not
    // on screen. The label keeps its old text when hidden, which is why the text alone is not
    // enough.
    return mFolderNameMessage->isHidden() ? QString() : mFolderNameMessage->text();
}

QString GeneralViewController::multipleMacStatePath()
{
    const QString key = QStringLiteral("MultiplePCStateFilePath");
    const QString value = SVLocalizedString(key);
    // A lookup that gives back the key itself means that no path is configured; the result is then
    // empty.
    return value == key ? QString() : KVSupportFileManager::standardizedPath(value);
}

QString GeneralViewController::timeMachineReferencePath() const
{
    const QString user = mUserObject.UserName();
    const QString key = QStringLiteral("TimeMachineReferenceFilePath");
    const QString value = SVLocalizedString(key);
    // The account name becomes part of the path, so it must be a single path component; a name
    // with a slash would lead to another folder. Callers take the empty result as having no list.
    if (!KVSupportFileManager::isSinglePathComponent(user) || value == key)
        return QString();
    return KVSupportFileManager::standardizedPath(QString(value).replace(QStringLiteral("%@"), user));
}

bool GeneralViewController::isMultipleMacEnabled() const
{
    const QVariantMap entry = KVPlist::read(multipleMacStatePath()).toMap().value(mUserObject.UserName()).toMap();
    // The flag is compared as text: "1" or the number 1 counts as enabled, a boolean true reads as
    // "true" and does not. An account without an entry gives false.
    return entry.value(kEnableKey).toString() == QLatin1String("1");
}

QString GeneralViewController::multipleMacFolderNameFromFile() const
{
    const QVariantMap entry = KVPlist::read(multipleMacStatePath()).toMap().value(mUserObject.UserName()).toMap();
    // A stored name counts only while the flag is "1"; otherwise the result is empty, as if no
    // name had been stored.
    if (entry.value(kEnableKey).toString() != QLatin1String("1"))
        return QString();
    return entry.value(kFolderNameKey).toString();
}

void GeneralViewController::showAccountKind()
{
    // Exactly one of the two forms is shown: the row with the editable name, or the plain box.
    const bool drive = mUserObject.isODXUser();
    mFolderNameRow->setVisible(drive);
    enableMultipleMacBackup->setVisible(!drive);
}

void GeneralViewController::multipleMacBackupSelected(QCheckBox *sender)
{
    // The click has already changed the box, so the tick is put back and the box disabled. The
    // option cannot be turned off here.
    sender->setChecked(true);
    sender->setEnabled(false);
}

void GeneralViewController::loadPrefrences()
{
    showAccountKind();
    if (mUserObject.isODXUser()) {
        const QString stored = multipleMacFolderNameFromFile();
        // A stored name that is missing or would be refused today gives way to the default.
        // setText does not emit editingFinished, so no save starts halfway through loading.
        multipleMacOptionsBtnForDOZ->setText(stored.isEmpty() || !folderNameProblem(stored).isEmpty() ? defaultFolderName()
                                                                                                       : stored);
    }
    mFolderNameMessage->hide();
    const QVariantMap prefs = KavrinMonitorPreferencesFile::read();
    // The key's presence is tested first because a missing value would read as false, while the
    // setting defaults to on.
    showHiddenFilesButtonForDOZ->setChecked(prefs.contains(kShowHiddenFilesKey) ? prefs.value(kShowHiddenFilesKey).toBool()
                                                                                 : true);
    loadTimeMachineBackupSet();
    // Must come last: the save reads the box and the name field, so running it before they are
    // filled would overwrite the stored values with the controls' initial ones.
    savePreferences();
}

bool GeneralViewController::multipleMacOptionsBtnSelected()
{
    const QString typed = multipleMacOptionsBtnForDOZ->text();
    const QString problem = folderNameProblem(typed);
    if (!problem.isEmpty()) {
        // The typed text stays for correcting; the stored name is kept.
        mFolderNameMessage->setText(problem);
        mFolderNameMessage->show();
        return false;
    }
    mFolderNameMessage->hide();
    // The cleaned name goes into the field before saving, because savePreferences takes the name
    // from there and the user should see what is stored.
    multipleMacOptionsBtnForDOZ->setText(getRemoteFolderName(typed));
    refreshView();
    savePreferences();
    return true;
}

void GeneralViewController::savePreferences()
{
    const bool show = showHiddenFilesButtonForDOZ->isChecked();
    // Saved for every kind of account, before the checks below that can end the method.
    KavrinMonitorPreferencesFile::update([&](QVariantMap &prefs) { prefs.insert(kShowHiddenFilesKey, show); });
    const QString user = mUserObject.UserName();
    if (!mUserObject.isODXUser() || !KVSupportFileManager::isSinglePathComponent(user))
        return;
    // The field may still hold a refused name here, since clicking the hidden-files box also
    // saves. An empty field gets the default and shows it, a usable name is cleaned, and a refused
    // one leaves both the field and the stored name alone. Blanks alone are not empty, so they
    // count as refused.
    QString name;
    const QString typed = multipleMacOptionsBtnForDOZ->text();
    if (typed.isEmpty()) {
        name = defaultFolderName();
        multipleMacOptionsBtnForDOZ->setText(name);
    } else if (folderNameProblem(typed).isEmpty()) {
        name = getRemoteFolderName(typed);
    } else {
        // A refused name is never stored: the stored one (or this
        // computer's) stays.
        name = multipleMacFolderNameFromFile();
        // With nothing stored the name is empty, which is itself a problem, so this also covers an
        // account's first save.
        if (!folderNameProblem(name).isEmpty())
            name = defaultFolderName();
    }
    // Starts from the account's existing entry and replaces two keys, so its other keys and the
    // other accounts' entries are kept. The flag is written as text to suit the comparison in the
    // readers.
    KavrinMonitorPreferencesFile::updatePlist(multipleMacStatePath(), [&](QVariantMap &state) {
        QVariantMap entry = state.value(user).toMap();
        entry.insert(kEnableKey, QStringLiteral("1"));
        entry.insert(kFolderNameKey, name);
        state.insert(user, entry);
    });
}

QString GeneralViewController::timeMachineRowTitle(const TimeMachineNode &node)
{
    // The next to last path section is the folder that holds the backup: "/media/Disk1/Backups"
    // gives "Disk1". "/Backups" gives an empty section, so the title goes without a name.
    const QString volume = node.Path().section(QLatin1Char('/'), -2, -2);
    return volume.isEmpty() ? QStringLiteral("Time Machine backup") : QStringLiteral("Time Machine backup - %1").arg(volume);
}

void GeneralViewController::loadTimeMachineBackupSet()
{
    mTimeMachineVolumes.clear();
    const QString path = timeMachineReferencePath();
    const QStringList listed = path.isEmpty() ? QStringList() : readList(path);
    // Rows come from the folders found now; the file only decides the ticks, by exact comparison
    // of the path. A listed path that is not found gets no row.
    for (const QString &folder : SVUtility::timeMachineFolders())
        mTimeMachineVolumes.append(TimeMachineNode(folder, listed.contains(folder)));
    mModel->reload();
    mDefaultLabel->setVisible(mTimeMachineVolumes.isEmpty());
}

void GeneralViewController::saveTimeMachineBackupSet()
{
    const QString path = timeMachineReferencePath();
    if (path.isEmpty())
        return;
    // The folder has to exist before the lock and the list file are used, as a new account may not
    // have one yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Held to the end of the method, so that reading, merging and writing the list form one step
    // for others that use the same lock.
    KVFileLock lock(path);
    // Entries of drives that are not attached now have no row: they stay.
    QStringList list = readList(path);
    // Only paths that have a row are changed. With A and C in the file, A unticked, B ticked and C
    // without a row, the result is C, B. The contains check prevents duplicates, and removeAll
    // clears any already there.
    for (const TimeMachineNode &node : std::as_const(mTimeMachineVolumes)) {
        if (node.checkState() && !list.contains(node.Path()))
            list.append(node.Path());
        else if (!node.checkState())
            list.removeAll(node.Path());
    }
    KVPlist::write(path, QVariant(list));
}

void GeneralViewController::toggleCheckBoxSate(int row)
{
    if (row < 0 || row >= mTimeMachineVolumes.size())
        return;
    // A reference into the list: nothing may rebuild mTimeMachineVolumes before its last use
    // below.
    TimeMachineNode &node = mTimeMachineVolumes[row];
    node.setCheckState(!node.checkState());
    // The same word serves as the notification's object and as the key of the path: ticking sends
    // "add", unticking "Remove". The differing capitals are part of what is sent.
    const QString object = node.checkState() ? QStringLiteral("add") : QStringLiteral("Remove");
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(QString::fromLatin1(ToMainApplication), object,
                                                                          {{object, node.Path()}});
    mModel->reload();
    // Merges the ticks of all rows into the file, not only the one just changed.
    saveTimeMachineBackupSet();
}

void GeneralViewController::volumesChanged()
{
    // Ticks are read back from the file. Since toggling a row saves at once, the rebuild keeps the
    // user's choices as long as the account has a list path.
    loadTimeMachineBackupSet();
}

void GeneralViewController::refreshView()
{
    // Only schedules a repaint; no setting is read again.
    update();
}
