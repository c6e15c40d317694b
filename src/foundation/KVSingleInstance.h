#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running copy of a program per user: the first start listens on a
// socket in the user's data folder; a later start finds it there, asks it to
// show itself and ends.
class KVSingleInstance : public QObject
{
    Q_OBJECT
public:
    // socketPath: a path in a folder of the user (its folder is made 0700).
    explicit KVSingleInstance(const QString &socketPath, QObject *parent = nullptr);
    ~KVSingleInstance() override;

    // True when this is the only copy (it now answers later starts); false
    // when another copy runs, which has been asked to come to the front.
    bool claim();

signals:
    // A later start asked this copy to show itself.
    void activationRequested();

private:
    QString mSocketPath;
    QLocalServer *mServer = nullptr;
};
