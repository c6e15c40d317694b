#include "RsyncAdapterPlan.h"

#include <QSet>

namespace {

// rsync's long options that may take their value as the next argument.
const QSet<QByteArray> &longOptionsWithValue()
{
    static const QSet<QByteArray> names = {
        "--rsh", "--rsync-path", "--port", "--files-from", "--exclude", "--include",
        "--exclude-from", "--include-from", "--filter", "--temp-dir", "--partial-dir",
        "--compare-dest", "--copy-dest", "--link-dest", "--log-file", "--log-file-format",
        "--password-file", "--timeout", "--contimeout", "--bwlimit", "--block-size",
        "--out-format", "--log-format", "--chmod", "--chown", "--usermap", "--groupmap",
        "--max-size", "--min-size", "--max-delete", "--backup-dir", "--suffix", "--address",
        "--sockopts", "--protocol", "--iconv", "--checksum-choice", "--compress-choice",
        "--compress-level", "--skip-compress", "--info", "--debug", "--modify-window",
        "--outbuf", "--stop-after", "--stop-at", "--write-batch", "--read-batch",
        "--only-write-batch", "--remote-option", "--checksum-seed", "--early-input",
    };
    return names;
}

// rsync's short options that take their value as the next argument when it
// is not attached.
bool shortOptionWithValue(const QByteArray &arg)
{
    static const QByteArray letters = "efBTM@";
    return arg.size() == 2 && letters.contains(arg.at(1));
}

bool isLocalPath(const QByteArray &arg)
{
    return !arg.contains("::") && !arg.startsWith("rsync://");
}

} // namespace

QByteArray RsyncAdapterPlan::outFormat(const QByteArray &marker)
{
    return marker + "%i|%l|%n";
}

RsyncAdapterPlan RsyncAdapterPlan::fromArguments(const QList<QByteArray> &args, const QByteArray &marker)
{
    RsyncAdapterPlan plan;
    plan.itemMarker = marker;
    QList<QByteArray> options;
    QList<QByteArray> positional;
    bool sawJ1 = false;
    bool sawJ2 = false;
    bool endOfOptions = false;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray &arg = args.at(i);
        if (endOfOptions || arg == "-" || !arg.startsWith('-')) {
            positional.append(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg.startsWith("--errlog-from") || arg.startsWith("--chk-cancel")) {
            const qsizetype eq = arg.indexOf('=');
            const QByteArray name = eq < 0 ? arg : arg.left(eq);
            const QByteArray value = eq < 0 ? QByteArray() : arg.mid(eq + 1);
            if (name != "--errlog-from" && name != "--chk-cancel") {
                plan.error = QStringLiteral("unknown option %1").arg(QString::fromUtf8(arg));
                return plan;
            }
            if (value.isEmpty()) {
                plan.error = QStringLiteral("%1 needs a file: %1=FILE").arg(QString::fromUtf8(name));
                return plan;
            }
            (name == "--errlog-from" ? plan.errorLogPath : plan.cancelPath) = QString::fromUtf8(value);
            continue;
        }
        if (arg == "-j") {
            sawJ1 = true;
            continue;
        }
        if (arg == "-J") {
            sawJ2 = true;
            continue;
        }
        if (!arg.startsWith("--") && (arg.contains('j') || arg.contains('J'))) {
            // rsync itself reads -J as another option: never let it through.
            plan.error = QStringLiteral("-j and -J must stand alone, not in %1").arg(QString::fromUtf8(arg));
            return plan;
        }
        options.append(arg);
        const bool takesNext = arg.startsWith("--") ? (!arg.contains('=') && longOptionsWithValue().contains(arg))
                                                    : shortOptionWithValue(arg);
        if (takesNext && i + 1 < args.size())
            options.append(args.at(++i));
    }

    if (sawJ1 && sawJ2) {
        plan.error = QStringLiteral("-j and -J cannot be given together");
        return plan;
    }
    if (positional.isEmpty()) {
        plan.error = QStringLiteral("no source or destination given");
        return plan;
    }

    QList<QByteArray> extra;
    if (sawJ1 || sawJ2) {
        plan.mode = Mode::DryRun;
        plan.engine = sawJ1 ? 'A' : 'B';
        if (positional.size() >= 2 && isLocalPath(positional.first()))
            plan.sourceRoot = positional.first();
        extra = {"--dry-run", "--out-format=" + outFormat(marker), "--itemize-changes", "--itemize-changes"};
    } else if (positional.size() == 1) {
        plan.mode = Mode::Listing;
        extra = {"--list-only"};
    } else {
        plan.mode = Mode::Transfer;
        extra = {"--out-format=" + outFormat(marker), "--itemize-changes", "--itemize-changes"};
        // A file is written under a temporary name and takes its own name
        // only once it is whole: a run stopped halfway leaves no cut-off or
        // half-updated file where the finished one belongs.
        options.removeAll(QByteArrayLiteral("--inplace"));
    }

    // The adapter's own options come last among the options, so that nothing
    // given on the command line replaces the item format it reads.
    plan.rsyncArguments = options + extra;
    plan.rsyncArguments.append("--");
    plan.rsyncArguments.append(positional);
    return plan;
}
