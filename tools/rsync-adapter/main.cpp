/*
 * Answers the command line itself when answerAlone() returns zero or more, which becomes the exit
 * status; otherwise passes the arguments, without argv[0] and as raw bytes, to RsyncAdapter::run()
 * and returns its status.
 */
#include "RsyncAdapter.h"
#include "platform/KVCommandLineInfo.h"

#include <QList>


namespace {

const KVCommandLineInfo::Program kInfo{
    "kw-rsync-adapter", "RSYNC-OPTIONS... SOURCE... DESTINATION",
    "Runs rsync for the backups of server accounts, with the options the applications pass,\n"
    "and writes the error, size and progress files they read. Started by the applications.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    if (const int answered = KVCommandLineInfo::answerAlone(argc, argv, kInfo); answered >= 0)
        return answered;
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    return RsyncAdapter::run(args);
}
