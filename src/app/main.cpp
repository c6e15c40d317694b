// Kavrin Wanderly: the main application. Built as "solvane-wanderly" it
// shows the second branding.
#include "app/shell/KVMainController.h"
#include "foundation/views/KVMainWindow.h"
#include "foundation/SVLocalizedString.h"

#include <QApplication>

#include <memory>

int main(int argc, char **argv)
{
#ifdef KW_SECOND_BRANDING
    qputenv("KW_BRANDING", "solvane");
#endif
    QApplication app(argc, argv);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")));

    KVMainController controller;
    // The main window; the controller builds its views at start-up. Closing
    // it (after the controller's question) ends the application.
    auto window = std::make_unique<KVMainWindow>();
    window->setWindowTitle(QApplication::applicationName());
    window->resize(900, 600);
    controller.setMainWindow(window.get());
    controller.awakeFromNib();
    window->show();
    const int status = app.exec();
    window.reset();
    return status;
}
