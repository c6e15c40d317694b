/*
 * Command-line entry of the service: turns the options into AccountService::Options, starts the
 * listeners and runs the event loop. It exits with 2 when a needed option is missing, with 1 when
 * the start fails, and otherwise with the result of the event loop.
 */
#include "AccountService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    // Must exist before the service, whose sockets and timers need the application's event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kw-account-service");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Answers the web calls of the applications on 127.0.0.1 from fixture accounts.");
    parser.addHelpOption();
    const QCommandLineOption fixtures("fixtures", "JSON file of the accounts (changes are written back).", "file");
    const QCommandLineOption cert("cert", "PEM certificate of the HTTPS listener.", "file");
    const QCommandLineOption key("key", "PEM private key of that certificate.", "file");
    const QCommandLineOption httpsPort("https-port", "HTTPS port (0: any free port).", "port", "0");
    const QCommandLineOption httpPort("http-port", "plain HTTP port (0: any free port).", "port", "0");
    const QCommandLineOption portFile("port-file", "Writes {\"https\": N, \"http\": M} here once listening.", "file");
    const QCommandLineOption log("request-log", "Appends one JSON line per request received.", "file");
    const QCommandLineOption faults("faults", "JSON file of fault switches, read again on every request.", "file");
    parser.addOptions({fixtures, cert, key, httpsPort, httpPort, portFile, log, faults});
    // Ends the process itself for --help and for unknown options.
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(fixtures) || !parser.isSet(cert) || !parser.isSet(key)) {
        err << "kw-account-service: --fixtures, --cert and --key are needed\n";
        return 2;
    }
    AccountService::Options options;
    options.fixtures = parser.value(fixtures);
    options.certificate = parser.value(cert);
    options.key = parser.value(key);
    // Options that were not given read as empty strings, which the service takes as no log, no
    // faults and no port file.
    options.requestLog = parser.value(log);
    options.faults = parser.value(faults);
    options.portFile = parser.value(portFile);
    options.httpsPort = parser.value(httpsPort).toUShort();
    options.httpPort = parser.value(httpPort).toUShort();

    AccountService service(options);
    QString error;
    if (!service.start(&error)) {
        err << "kw-account-service: " << error << '\n';
        return 1;
    }
    // Printed only after both ports are bound, and Qt::endl flushes, so a parent process reading a
    // pipe learns the ports at once.
    QTextStream(stdout) << "listening https=" << service.httpsPort() << " http=" << service.httpPort() << Qt::endl;
    return app.exec();
}
