#include "RsyncAdapter.h"

#include <QList>

int main(int argc, char **argv)
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    return RsyncAdapter::run(args);
}
