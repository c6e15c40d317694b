/*
 * Puts together the preferences window and keeps its side table, its stack of pages and its ground
 * view marker on the same row. A selection change in the table, by click or through selectRow,
 * runs tableViewSelectionChanged, which uses the row as the page index. setControllers therefore
 * has to receive the panes in the order of the rows. The header's buttons call the operations
 * handed in by setMainController and are hidden while theirs is missing.
 */
#include "monitor/monitor/KVMonitorTabViewController.h"

#include "foundation/KVImages.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVMainTableView.h"
#include "foundation/views/KVTabView.h"
#include "foundation/views/winBGView.h"

#include <QHBoxLayout>
#include <QListWidgetItem>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A lookup that returns the key itself counts as no value. The version text then shows a blank in
// that place instead of the key, and clickLogo opens nothing.
QString configured(const char *key)
{
    const QString k = QString::fromLatin1(key);
    const QString value = SVLocalizedString(k);
    return value == k ? QString() : value;
}

QPushButton *headerButton(QWidget *parent, const char *name, const QString &title)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

KVMonitorTabViewController::KVMonitorTabViewController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("preferencesTabView"));
    mWinBGView = new winBGView(this);
    mWinBGView->setObjectName(QStringLiteral("preferencesBackground"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(mWinBGView);

    mLogonButton = headerButton(mWinBGView, "logoButton", QString());
    mLogonButton->setFlat(true);
    mLogonButton->setCursor(Qt::PointingHandCursor);
    mLogonButton->setToolTip(QStringLiteral("Open the web site"));
    mAppVersion = new QLabel(mWinBGView);
    mAppVersion->setObjectName(QStringLiteral("versionLabel"));
    mAppVersion->setText(versionText());
    mUserNameField = new QLabel(mWinBGView);
    mUserNameField->setObjectName(QStringLiteral("userNameLabel"));
    QFont bold = mUserNameField->font();
    bold.setBold(true);
    mUserNameField->setFont(bold);
    // The name starts hidden, and nothing else in this class shows it; that is left to the code
    // that gets the label from mUserName().
    mUserNameField->hide();
    mChangePasswordButton = headerButton(mWinBGView, "changePasswordButton", QStringLiteral("Change Password"));
    mUpgrade = headerButton(mWinBGView, "upgradeButton", QStringLiteral("Upgrade"));
    mCheckForUpdateTooltip = headerButton(mWinBGView, "checkForUpdateButton", QStringLiteral("Check for Update"));
    mCheckForUpdateTooltip->setToolTip(QStringLiteral("Upgrade to latest version of %1.").arg(SVUtility::applicationName()));
    mSearchField = new QLineEdit(mWinBGView);
    mSearchField->hide();

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(mLogonButton);
    auto *titles = new QVBoxLayout;
    titles->addStretch(1);
    titles->addWidget(mUserNameField);
    titles->addWidget(mAppVersion);
    titles->addStretch(1);
    header->addLayout(titles);
    header->addStretch(1);
    header->addWidget(mChangePasswordButton);
    header->addWidget(mUpgrade);
    header->addWidget(mCheckForUpdateTooltip);

    mGround = new KVGroundView(mWinBGView);
    mGround->setObjectName(QStringLiteral("preferencesGroundView"));
    // The side table is placed by coordinates, not by a layout, so this width has to leave room
    // for it: it starts at 6 and is 140 wide, which ends at 146 of the 150.
    mGround->setFixedWidth(150);
    mSideTable = new KVMainTableView(mGround);
    mSideTable->setObjectName(QStringLiteral("preferencesSideTable"));
    mSideTable->setAccessibleName(QStringLiteral("Sections"));
    mSideTable->setIconSize(QSize(24, 24));
    mSideTable->setSpacing(0);
    mSideTable->setFocusPolicy(Qt::NoFocus);
    mSideTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mSideTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows meet the ground view's marker: 42 apart, the first at 31.
    mSideTable->setGeometry(6, 29, 140, 2 * 42 + 4);
    mTabs = new KVTabView(mWinBGView);
    mTabs->setObjectName(QStringLiteral("preferencesTabs"));

    auto *body = new QHBoxLayout;
    body->setSpacing(8);
    body->addWidget(mGround);
    body->addWidget(mTabs, 1);
    auto *layout = new QVBoxLayout(mWinBGView);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->addLayout(header);
    layout->addLayout(body, 1);

    // The one link from the table to the pages. Selecting a row in code takes the same way as a
    // click, so no caller has to switch the page itself.
    connect(mSideTable, &QListWidget::itemSelectionChanged, this, &KVMonitorTabViewController::tableViewSelectionChanged);
    connect(mLogonButton, &QPushButton::clicked, this, &KVMonitorTabViewController::clickLogo);
    // The operation is looked up when the button is clicked, not when it is connected, so a later
    // setMainController takes effect without connecting again. The two buttons below work the same
    // way.
    connect(mCheckForUpdateTooltip, &QPushButton::clicked, this, [this] {
        if (mainController.updateSoftware)
            mainController.updateSoftware();
    });
    connect(mChangePasswordButton, &QPushButton::clicked, this, [this] {
        if (mainController.changePassword)
            mainController.changePassword();
    });
    connect(mUpgrade, &QPushButton::clicked, this, [this] {
        if (mainController.upgradeAccount)
            mainController.upgradeAccount();
    });
    if (!SVUtility::isKavrinApplication())
        mCheckForUpdateTooltip->setToolTip(QStringLiteral("Upgrade to latest version of Solvane Wanderly."));
    // No operation is set yet at this point, so this hides the three buttons until
    // setMainController brings their operations.
    updateButtons();
}

QString KVMonitorTabViewController::versionText()
{
    return QStringLiteral("v%1  Date: %2").arg(configured("CFBundleVersion"), configured("ReleaseDate"));
}

// Replaces the whole set of operations; one left empty in the new set hides its button even if it
// was set before.
void KVMonitorTabViewController::setMainController(Operations operations)
{
    mainController = std::move(operations);
    updateButtons();
}

void KVMonitorTabViewController::updateButtons()
{
    mCheckForUpdateTooltip->setVisible(bool(mainController.updateSoftware));
    mChangePasswordButton->setVisible(bool(mainController.changePassword));
    mUpgrade->setVisible(bool(mainController.upgradeAccount));
}

void KVMonitorTabViewController::setControllers(const QList<QWidget *> &controllers, QWidget *window)
{
    // Row 0 is General and row 1 is Exclude. The controllers must come in this order, because the
    // row number is used as the page number.
    mDataArray = {QStringLiteral("General"), QStringLiteral("Exclude")};
    const QStringList images = {QStringLiteral("KV_General.png"), QStringLiteral("KV_Exclude.png")};
    mWindowWidget = window;
    mSideTable->clear();
    for (int row = 0; row < mDataArray.size(); ++row) {
        auto *item = new QListWidgetItem(QIcon(KVImages::imageNamed(images.value(row))), mDataArray.at(row));
        item->setSizeHint(QSize(136, 42));
        mSideTable->addItem(item);
    }
    mViewArray.clear();
    QStackedWidget *pages = mTabs->pages();
    // Taking a page out of the stack does not delete it. The earlier panes live on with their
    // parent, and whoever holds pointers to them can still use them.
    while (pages->count() > 0)
        pages->removeWidget(pages->widget(0));
    for (QWidget *controller : controllers) {
        mViewArray.append(controller);
        pages->addWidget(controller);
    }
    // The window must not have a layout of its own yet, since Qt refuses a second one on the same
    // widget. Without a window this widget keeps the parent it has.
    if (window) {
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(this);
    }
    // Comes after the pages are in the stack: the selection handler ignores a row that has no page
    // yet.
    selectRow(0);
}

// The choice between the main and the small logo matters only when isKavrinApplication() holds;
// otherwise one picture serves both cases. If the picture cannot be loaded, the icon size becomes
// zero and the button shows the application's name, so that it can still be seen and clicked.
void KVMonitorTabViewController::setLogoForMainScreen(bool mainScreen)
{
    QString name = mainScreen ? QStringLiteral("KVMain_Logo.png") : QStringLiteral("KVMiniLogo.png");
    if (!SVUtility::isKavrinApplication())
        name = QStringLiteral("wanderly_pref_logo.png");
    const QPixmap logo = KVImages::imageNamed(name);
    mLogonButton->setIcon(QIcon(logo));
    mLogonButton->setIconSize(logo.isNull() ? QSize(0, 0) : logo.size());
    if (logo.isNull())
        mLogonButton->setText(SVUtility::applicationName());
}

// The row comes from the selection, not from the table's current item, and is -1 when nothing is
// selected.
int KVMonitorTabViewController::selectedRow() const
{
    const QList<QListWidgetItem *> selected = mSideTable->selectedItems();
    return selected.isEmpty() ? -1 : mSideTable->row(selected.first());
}

void KVMonitorTabViewController::selectRow(int row)
{
    mSideTable->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void KVMonitorTabViewController::tableViewSelectionChanged()
{
    const int row = selectedRow();
    // Both limits are needed, as the table can have more rows than there are pages. With two rows
    // and one pane, choosing row 1 leaves page 0 and the marker where they are.
    if (row >= 0 && row < mDataArray.size() && row < mTabs->pages()->count()) {
        mTabs->pages()->setCurrentIndex(row);
        mTabs->pages()->currentWidget()->update();
        mGround->setItemSelected(row);
    }
    mGround->update();
    // Runs on every change of the selection, also when no page was switched, so proxy settings
    // typed in the pane being left are saved.
    if (mainController.saveProxySettings)
        mainController.saveProxySettings();
}

// Locks the choice of section only; the header's buttons and the panes keep their state.
void KVMonitorTabViewController::setControlsStatus(bool enabled)
{
    mSideTable->setEnabled(enabled);
    mSearchField->setEnabled(enabled);
}

void KVMonitorTabViewController::clickLogo()
{
    const QString page = configured(SVUtility::isKavrinApplication() ? "KavrinWebSiteAddress" : "SolvaneWebSiteAddress");
    if (!page.isEmpty())
        KVWorkspaceExtensions::openURL(QUrl(page));
}

// Walks down the tree of child widgets. A group box holding a check box and a line edit stays
// enabled itself while both controls inside get the flag. A null view is accepted and does
// nothing.
void KVMonitorTabViewController::setSubViewsEnabled(QWidget *view, bool enabled)
{
    if (!view)
        return;
    for (QObject *child : view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        // Dialogs and other windows that merely have this view as their parent are not part of its
        // contents and keep their state.
        if (!widget || widget->isWindow())
            continue;
        // Having child widgets is not enough to make something a container: a scroll area has its
        // viewport and an editable combo box its line edit. The class tests below therefore switch
        // such controls as a whole and do not descend into them.
        const bool hasSubViews = std::any_of(widget->children().cbegin(), widget->children().cend(), [](QObject *o) {
            auto *w = qobject_cast<QWidget *>(o);
            return w && !w->isWindow();
        });
        // Controls get the flag; views that hold controls stay enabled, so
        // that a control inside can be enabled again on its own.
        if (!hasSubViews || widget->inherits("QAbstractScrollArea") || widget->inherits("QAbstractButton") ||
            widget->inherits("QLineEdit") || widget->inherits("QComboBox"))
            widget->setEnabled(enabled);
        else
            setSubViewsEnabled(widget, enabled);
        widget->update();
    }
}
