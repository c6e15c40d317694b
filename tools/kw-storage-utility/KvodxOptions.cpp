/*
 * Turns the argument list into one filled options object in a single pass. Each argument is tried
 * first against the prefixes that only store text, then against those that also set a bool or
 * convert the value, and last against a table of bare flags; the first match ends the search. A
 * repeated option overwrites the earlier value, while positionals add up in the order given.
 */
#include "KvodxOptions.h"

namespace {

// The name must include its "=": "--o=/tmp/x" against "--o=" leaves "/tmp/x" in *out. An empty
// value still counts as a match, and a mismatch leaves *out untouched.
bool takeValue(const QString &arg, QLatin1String name, QString *out)
{
    if (!arg.startsWith(name))
        return false;
    *out = arg.mid(name.size());
    return true;
}

} // namespace

KvodxOptions KvodxOptions::parse(const QStringList &arguments)
{
    KvodxOptions o;
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1String("--"))) {
            o.positionals << arg;
            continue;
        }
        QString value;
        if (takeValue(arg, QLatin1String("--o="), &o.outFile)
            || takeValue(arg, QLatin1String("--e="), &o.errorFile)
            || takeValue(arg, QLatin1String("--bw-file="), &o.bandwidthFile)
            || takeValue(arg, QLatin1String("--chk-cancel="), &o.cancelFile)
            || takeValue(arg, QLatin1String("--temp="), &o.tempFolder)
            || takeValue(arg, QLatin1String("--files-from="), &o.filesFrom)
            || takeValue(arg, QLatin1String("--errlog-from="), &o.errlogFrom)
            || takeValue(arg, QLatin1String("--proxy="), &o.proxy)
            || takeValue(arg, QLatin1String("--utf8-cmd="), &o.commandFile))
            continue;
        if (takeValue(arg, QLatin1String("--password-file="), &o.passwordFile)) {
            // The bool tells "--password-file=" with an empty value from an option that was not
            // given.
            o.hasPasswordFile = true;
            continue;
        }
        if (takeValue(arg, QLatin1String("--pvt-key="), &o.keyFile)) {
            o.hasKey = true;
            continue;
        }
        if (takeValue(arg, QLatin1String("--port="), &value)) {
            // The port file is passed on untrimmed; a line break may follow.
            o.port = value.trimmed();
            continue;
        }
        if (takeValue(arg, QLatin1String("--timeout="), &value)) {
            // toInt() gives 0 for text that is no number, so "--timeout=abc" ends like an absent
            // option.
            o.timeout = value.trimmed().toInt();
            continue;
        }
        static const struct { const char *name; bool KvodxOptions::*flag; } flags[] = {
            {"--encode", &KvodxOptions::encode},
            {"--wanderly", &KvodxOptions::wanderly},
            {"--add-progress", &KvodxOptions::addProgress},
            {"--xml-output", &KvodxOptions::xmlOutput},
            {"--relative", &KvodxOptions::relative},
            {"--no-relative", &KvodxOptions::noRelative},
            {"--thumbnail", &KvodxOptions::thumbnail},
            {"--backup-log", &KvodxOptions::backupLog},
            {"--attrib-ornt2", &KvodxOptions::attribOrnt2},
            {"--get-quota", &KvodxOptions::getQuota},
            {"--quota-fromfile", &KvodxOptions::quotaFromFile},
            {"--version-info", &KvodxOptions::versionInfo},
            {"--properties", &KvodxOptions::properties},
            {"--moveto-original", &KvodxOptions::moveToOriginal},
            {"--move-aside", &KvodxOptions::moveAside},
            {"--trf-downrate", &KvodxOptions::downRate},
            {"--trf-uprate", &KvodxOptions::upRate},
        };
        for (const auto &f : flags) {
            // The whole argument must match: "--relative" sets its bool, "--relative=1" sets none.
            if (arg == QLatin1String(f.name)) {
                o.*(f.flag) = true;
                break;
            }
        }
    }
    return o;
}
