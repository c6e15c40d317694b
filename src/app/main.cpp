// Kavrin Wanderly: the main application.
#include "app/shell/KVMainController.h"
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
    controller.awakeFromNib();
    window->show();
    return app.exec();
}
