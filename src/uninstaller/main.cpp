// Kavrin Wanderly Uninstaller: removes the product from this computer.
#include "foundation/SVLocalizedString.h"
#include "uninstaller/SVAuthentication.h"
#include "uninstaller/SVUninstaller.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Uninstaller);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral(" Uninstaller"));

    SVUninstaller uninstaller;
    QObject::connect(&uninstaller, &SVUninstaller::terminateRequested, &app, &QApplication::quit);
    uninstaller.awakeFromNib();
    const int status = app.exec();
    SVAuthentication::sharedInstance().deauthenticate();
    return status;
}
