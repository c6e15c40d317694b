/*
 * Shows a list of file versions in a table and hands the selected one to the restore controller.
 * The table model keeps no rows of its own here: its callbacks read mVersionsArray through
 * objectValue(), so each change of the array is followed by a reload. Closing and restoring both
 * go through the delegate, which takes the view down and supplies the controller, the callbacks
 * and the destination. The file path must be set before a restore is started.
 */
#include "app/views/VersionViewController.h"

#include "foundation/KVDisplayDate.h"
#include "app/views/VersionViewControllerDelegate.h"
#include "catalogue/KVVersion.h"
#include "catalogue/ODXVersionRestoreController.h"

#include "foundation/views/KVListTableModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// Indexed by table column, so the order must match the header titles given to the model and the
// column number tested for the date.
const char *const kColumns[] = {"versions", "size", "mod"};
} // namespace

VersionViewController::VersionViewController(QWidget *parent)
    : QWidget(parent),
      mVersionTableView(new QTableView(this)),
      mFileLabel(new QLabel(this)),
      mCloseButton(new QPushButton(QStringLiteral("Close"), this)),
      mProgressIndicator(new QProgressBar(this))
{
    mVersionTableView->setObjectName("versionTableView");
    mVersionTableView->setAccessibleName(QStringLiteral("Versions"));
    mFileLabel->setObjectName("versionFileLabel");
    mCloseButton->setObjectName("versionCloseButton");
    mProgressIndicator->setObjectName("versionProgressIndicator");
    mModel = new KVListTableModel(
        {QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Date Modified")},
        [this] { return int(mVersionsArray.size()); },
        [this](int row, int column, int role) -> QVariant {
            // Roles other than the display text get an empty value, which leaves fonts, colours
            // and alignment to the view's defaults.
            if (role != Qt::DisplayRole)
                return QVariant();
            const QString value = objectValue(QString::fromLatin1(kColumns[column]), row);
            // Only the date is reformatted, and only for display; objectValue() and the restore
            // keep the stored text.
            return column == 2 ? KVDisplayDate::fromStored(value) : value;
        },
        this);
    mVersionTableView->setModel(mModel);
    mVersionTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mVersionTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    mVersionTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mVersionTableView->verticalHeader()->hide();
    mVersionTableView->horizontalHeader()->setStretchLastSection(true);
    // Widths are set after setModel(), because the header has no sections to resize until a model
    // supplies columns.
    mVersionTableView->setColumnWidth(0, 80);
    mVersionTableView->setColumnWidth(1, 110);
    // A busy bar while the versions are asked for.
    mProgressIndicator->setRange(0, 0);
    mProgressIndicator->setTextVisible(false);
    mProgressIndicator->setMaximumHeight(8);
    mProgressIndicator->hide();
    QFont bold = mFileLabel->font();
    bold.setBold(true);
    mFileLabel->setFont(bold);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Versions of"), this));
    top->addWidget(mFileLabel, 1);
    top->addWidget(mCloseButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(mProgressIndicator);
    layout->addWidget(mVersionTableView, 1);
    connect(mCloseButton, &QPushButton::clicked, this, &VersionViewController::toggle);
}

VersionViewController::~VersionViewController() = default;

void VersionViewController::setFileLabel(const QString &text)
{
    mFileLabel->setText(text);
}

void VersionViewController::setHiddenVersionHistoryProgress(bool hidden)
{
    mProgressIndicator->setVisible(!hidden);
    update();
}

void VersionViewController::setVersionsArray(const std::vector<FileSystemNode> &versions)
{
    // The view keeps its own copy, so the caller's vector need not outlive this call.
    mVersionsArray = versions;
    mModel->reload();
}

void VersionViewController::removeAllVersionsArray()
{
    mVersionsArray.clear();
    mModel->reload();
}

void VersionViewController::reloadVersionView()
{
    mModel->reload();
}

QString VersionViewController::objectValue(const QString &column, int row) const
{
    if (row < 0 || row >= int(mVersionsArray.size()))
        return QString();
    const FileSystemNode &node = mVersionsArray[size_t(row)];
    if (column == QLatin1String("versions"))
        return node.fileVersion();
    if (column == QLatin1String("size"))
        return node.fileSize();
    if (column == QLatin1String("mod"))
        return node.modificationDate();
    return QString();
}

void VersionViewController::toggle()
{
    // The view does not hide itself; without a delegate the close button has no effect.
    if (mDelegate)
        mDelegate->removeVersionView();
}

void VersionViewController::performVersionRestore()
{
    // Whole-row, single selection is set in the constructor, so this holds one row at most.
    const QModelIndexList selected = mVersionTableView->selectionModel()->selectedRows();
    if (selected.isEmpty() || !mDelegate)
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= int(mVersionsArray.size()))
        return;
    // Copied, not referenced: removing the view may lead to the array being cleared, and the node
    // is still needed below.
    const FileSystemNode node = mVersionsArray[size_t(row)];
    mDelegate->removeVersionView();
    KVVersion version;
    version.setLMD(node.modificationDate());
    version.setVersion(node.fileVersion());
    version.setSize(node.fileSize());
    version.SetSizeinBytes(node.sizeInBytes().toDouble());
    bool isNumber = false;
    // The id is the version text read as an int: "12" gives 12, while "v3" or a number too large
    // for an int gives 0. The text itself is kept by setVersion().
    const int id = node.fileVersion().toInt(&isNumber);
    version.setVersionID(QVariant::fromValue<qlonglong>(isNumber ? id : 0));
    ODXVersionRestoreController *controller = mDelegate->versionRestoreController();
    // The list has already been taken down here; without a controller the call ends with no
    // restore begun.
    if (!controller)
        return;
    // The controller is shared by the application, so path, version, callbacks and destination are
    // all set afresh before versionRestore(), lest values of an earlier restore remain.
    controller->setVersionFilepath(mVersionFilePath);
    controller->setSelectedVersionObj(version);
    controller->setDelegate(mDelegate->versionRestoreDelegate());
    // The restore tab's folder now, not when the list was filled.
    controller->setRestoreDestination(mDelegate->restoreDestination());
    controller->versionRestore();
}
