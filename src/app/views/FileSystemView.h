#pragma once

#include <QWidget>

class FileSystemController;
class QComboBox;
class QLabel;
class QTreeView;

// The local tree as the backup tab shows it: the destination-drive pop-up
// above the outline of the computer's volumes in which the user ticks what to
// back up. The controller (not owned) answers the outline; the pop-up is the
// controller's, and stays where its owner put it when withPopUp is false.
class FileSystemView : public QWidget
{
    Q_OBJECT
public:
    explicit FileSystemView(FileSystemController *controller, QWidget *parent = nullptr, bool withPopUp = true);

    FileSystemController *fileSystemController() const { return mController; }
    QTreeView *outlineView() const { return mOutlineView; }
    QComboBox *volumesPopUpButton() const;

private:
    FileSystemController *mController;
    QTreeView *mOutlineView;
    QLabel *mDestinationLabel = nullptr;
};
