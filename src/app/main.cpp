// Kavrin Wanderly: the main application. Built as "solvane-wanderly" it
// shows the second branding.
#include "app/shell/KVMainController.h"
#include "foundation/KVDesktopIdentity.h"
#include "foundation/KVSecretStore.h"
#include "foundation/SVLogger.h"
#include "foundation/KVSingleInstance.h"
#include "foundation/views/KVMainWindow.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVCommandLineInfo.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

#include <memory>

namespace {

#ifdef KW_SECOND_BRANDING
constexpr const char *kProgram = "solvane-wanderly";
#else
constexpr const char *kProgram = "kavrin-wanderly";
#endif

const KVCommandLineInfo::Program kInfo{
    kProgram, "",
    "Back up files and folders to a drive or a server, restore them and search the backup.\n"
    "Only one copy runs per user: a second start brings the running window to the front.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    if (const int answered = KVCommandLineInfo::answer(argc, argv, kInfo); answered >= 0)
        return answered;
#ifdef KW_SECOND_BRANDING
    qputenv("KW_BRANDING", "solvane");
#endif
    QApplication app(argc, argv);
    if (const int refused = KVCommandLineInfo::refuseArguments(argc, argv, kInfo); refused >= 0)
        return refused;
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")));
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    KVDesktopIdentity::apply(SVConfigurationTable::Application::Main);
    KVSecretStore::setTrace(&SVLogger::logInteractiveTrace);

    // Two copies would write the same files: a second start shows the first.
    KVSingleInstance instance(SVLocalizedString(QStringLiteral("ApplicationRootFolderPath"))
                              + QStringLiteral("/.main-application"));
    if (!instance.claim())
        return 0;

    KVMainController controller;
    // The main window; the controller builds its views at start-up. Closing
    // it (after the controller's question) ends the application.
    auto window = std::make_unique<KVMainWindow>();
    window->setWindowTitle(QApplication::applicationName());
    window->resize(900, 600);
    window->setFrameAutosaveName(QStringLiteral("MainWindow"));
    controller.setMainWindow(window.get());
    QObject::connect(&instance, &KVSingleInstance::activationRequested, window.get(), [w = window.get()] {
        w->showNormal();
        w->raise();
        w->activateWindow();
    });
    controller.awakeFromNib();
    // Ctrl+Q closes the window the way its close button does (asking first
    // while a backup or restore runs), which ends the application; a menu
    // bar has its own Quit item for it.
    if (!controller.mainApplicationMenu()) {
        auto *quit = new QAction(window.get());
        quit->setShortcut(QKeySequence::Quit);
        quit->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(quit, &QAction::triggered, window.get(), &QWidget::close);
        window->addAction(quit);
    }
    window->show();
    const int status = app.exec();
    window.reset();
    return status;
}
