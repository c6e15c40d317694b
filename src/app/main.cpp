// Kavrin Wanderly: the main application.
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "foundation/SVLocalizedString.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")));

    KVMainController controller;
    // The main window; its tabs are added by the tab controller. Closing it
    // ends the application.
    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QApplication::applicationName());
    window->resize(900, 600);
    QObject::connect(window, &QObject::destroyed, &controller, [&controller] { controller.windowShouldClose(); });
    // The frame of the window; the section views are not made yet, so their
    // pages stay empty.
    auto *tabs = new KVTabViewController;
    tabs->setMainController(&controller);
    controller.setTabViewController(tabs);
    controller.setQuotaDelegate(tabs);
    QObject::connect(&controller, &KVMainController::enableViewsChanged, tabs, &KVTabViewController::setControlsStatus);
    tabs->setControllers({}, window);
    controller.awakeFromNib();
    window->show();
    return app.exec();
}
