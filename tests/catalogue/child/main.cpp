// Child program of the catalogue tests.
//
//   merge <folder> <user> <rows>   merges the folder's journals, and after
//                                  <rows> journal rows prints "paused" and
//                                  waits to be killed
//   quit <folder> <user> <file>... starts a catalogue manager, hands it the
//                                  files and quits the application at once

#include "catalogue/DataBaseWrapper.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/User.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

struct Controller : KVMainControllerProtocol
{
    User user;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return QStringLiteral("/Mac1"); }
    QString currentBackupPath() override { return QString(); }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args.at(1) == QLatin1String("merge")) {
        const int pauseAt = args.at(4).toInt();
        KVDatabaseWrapper::setMergeRowObserver([pauseAt](int rows) {
            if (rows != pauseAt)
                return;
            std::fputs("paused\n", stdout);
            std::fflush(stdout);
            for (;;)
                ::pause();
        });
        DataBaseWrapper merger;
        QString error;
        merger.updateMasterDataBase(args.at(2), args.at(3), &error);
        return error.isEmpty() ? 0 : 1;
    }
    if (args.size() >= 4 && args.at(1) == QLatin1String("quit")) {
        Controller controller;
        controller.user.setUserName(args.at(3));
        auto manager = KavrinDBManager::create(args.at(2));
        manager->setMainController(&controller);
        for (int i = 4; i < args.size(); ++i)
            manager->addBackedUpFile(args.at(i));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    std::fputs("usage: merge <folder> <user> <rows> | quit <folder> <user> <file>...\n", stderr);
    return 2;
}
