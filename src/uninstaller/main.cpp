// Kavrin Wanderly Uninstaller: removes the product from this computer.
#include "foundation/KVDesktopIdentity.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVCommandLineInfo.h"
#include "uninstaller/SVAuthentication.h"
#include "uninstaller/SVUninstaller.h"

#include <QApplication>

namespace {

// Removes the product through one window object run by a Qt event loop. Help and argument handling
// come first and can end the program with their own status, then the configuration table is chosen
// and loaded, then the uninstaller takes over until it asks to quit.
const KVCommandLineInfo::Program kInfo{
    "kavrin-wanderly-uninstaller", "",
    "Stops Kavrin Wanderly and removes it, with your settings and work files, from this computer.\n"
    "A copy installed by the package manager is left to it: remove the package there.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    // Runs before QApplication exists, so a question answered here needs no display.
    if (const int answered = KVCommandLineInfo::answer(argc, argv, kInfo); answered >= 0)
        return answered;
    QApplication app(argc, argv);
    // Waits until QApplication has taken Qt's own options out of argc and argv, so those are not
    // refused.
    if (const int refused = KVCommandLineInfo::refuseArguments(argc, argv, kInfo); refused >= 0)
        return refused;
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Uninstaller);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral(" Uninstaller"));
    KVDesktopIdentity::apply(SVConfigurationTable::Application::Uninstaller);

    SVUninstaller uninstaller;
    QObject::connect(&uninstaller, &SVUninstaller::terminateRequested, &app, &QApplication::quit);
    uninstaller.awakeFromNib();
    const int status = app.exec();
    // The authentication is dropped after the event loop ends, and the loop's status is still what
    // the process returns.
    SVAuthentication::sharedInstance().deauthenticate();
    return status;
}
