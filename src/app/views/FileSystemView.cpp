/*
 * Puts a label and the controller's drive pop-up in a row above a new tree view, then hands that
 * tree to the controller, which answers its requests. The controller is kept as a plain pointer
 * and must stay alive while volumesPopUpButton() can be called.
 */
#include "app/views/FileSystemView.h"

#include "app/views/FileSystemController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

FileSystemView::FileSystemView(FileSystemController *controller, QWidget *parent, bool withPopUp)
    : QWidget(parent), mController(controller)
{
    setObjectName(QStringLiteral("localTreeView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Null when the caller declines it or the controller has none; the row is then left out and
    // mDestinationLabel stays null.
    QComboBox *popUp = withPopUp ? controller->volumesPopUpButton() : nullptr;
    if (popUp) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        mDestinationLabel = new QLabel(QStringLiteral("Destination drive:"), this);
        mDestinationLabel->setObjectName(QStringLiteral("destinationDriveLabel"));
        row->addWidget(mDestinationLabel);
        // This view becomes the Qt parent and deletes the pop-up with itself; the controller's
        // QPointer then turns null.
        popUp->setParent(this);
        popUp->setMinimumWidth(160);
        mDestinationLabel->setBuddy(popUp);
        row->addWidget(popUp);
        row->addStretch(1);
        layout->addLayout(row);
    }

    mOutlineView = new QTreeView(this);
    mOutlineView->setObjectName(QStringLiteral("localOutlineView"));
    mOutlineView->setAccessibleName(QStringLiteral("Files on this computer"));
    layout->addWidget(mOutlineView, 1);
    controller->setOutlineView(mOutlineView);
}

QComboBox *FileSystemView::volumesPopUpButton() const
{
    return mController->volumesPopUpButton();
}
