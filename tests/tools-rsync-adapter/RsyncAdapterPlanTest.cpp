/*
 * Checks how a command line is turned into a plan, without starting a process or touching a file.
 * Each test walks a table of command lines, splits them at blanks and hands them to
 * fromArguments() with the marker "M|". Accepted lines must leave the error empty and give the
 * expected mode, engine and source root. Refused lines must give an error that contains the
 * expected phrase.
 */
#include "RsyncAdapterPlan.h"

#include <gtest/gtest.h>

namespace {

// Two blanks in a row would give an empty argument, and no argument can contain a blank.
QList<QByteArray> split(const char *text)
{
    return QByteArray(text).split(' ');
}

TEST(RsyncAdapterPlan, ChoosesTheModeFromTheCommandLine)
{
    struct Case {
        const char *args;
        RsyncAdapterPlan::Mode mode;
        char engine;
        const char *sourceRoot;
    };
    // Engine and source root are filled for a dry run only; the other modes leave them at 0 and
    // empty.
    const Case cases[] = {
        {"-v -t --progress --files-from=/op/SourceA / u@h::solvane/RSYNC_ACC/", RsyncAdapterPlan::Mode::Transfer, 0, ""},
        {"-v -t -j --files-from=/op/SourceA / u@h::solvane/RSYNC_ACC", RsyncAdapterPlan::Mode::DryRun, 'A', "/"},
        {"-v -t -J --files-from=/op/SourceB / u@h::solvane/RSYNC_ACC", RsyncAdapterPlan::Mode::DryRun, 'B', "/"},
        {"-n -r -v -t --port=65368 u@h::solvane/Documents/", RsyncAdapterPlan::Mode::Listing, 0, ""},
        // A value given as the next argument is not taken for a path.
        {"-n -r --port 65368 u@h::solvane/", RsyncAdapterPlan::Mode::Listing, 0, ""},
    };
    for (const Case &c : cases) {
        const RsyncAdapterPlan plan = RsyncAdapterPlan::fromArguments(split(c.args), "M|");
        EXPECT_TRUE(plan.error.isEmpty()) << c.args << ": " << plan.error.toStdString();
        EXPECT_EQ(plan.mode, c.mode) << c.args;
        EXPECT_EQ(plan.engine, c.engine) << c.args;
        EXPECT_EQ(plan.sourceRoot, QByteArray(c.sourceRoot)) << c.args;
        // The two switches are the adapter's own. rsync reads -J as --omit-link-times, so passing
        // it on would change the transfer.
        EXPECT_FALSE(plan.rsyncArguments.contains("-j")) << c.args;
        EXPECT_FALSE(plan.rsyncArguments.contains("-J")) << c.args;
    }
}

TEST(RsyncAdapterPlan, RefusesWhatItCannotPassOnSafely)
{
    struct Case {
        const char *args;
        const char *error;
    };
    // The switches are refused inside a bundle such as -vJ, and "--chk-cancelled" shows that an
    // option must match by its whole name.
    const Case cases[] = {
        {"-vJ / u@h::solvane/x", "-j and -J must stand alone"},
        {"-tj / u@h::solvane/x", "-j and -J must stand alone"},
        {"-j -J / u@h::solvane/x", "cannot be given together"},
        {"--errlog-from / u@h::solvane/x", "--errlog-from needs a file"},
        {"--chk-cancel= / u@h::solvane/x", "--chk-cancel needs a file"},
        {"--chk-cancelled=/f / u@h::solvane/x", "unknown option"},
        {"-v -t", "no source or destination"},
    };
    for (const Case &c : cases) {
        const RsyncAdapterPlan plan = RsyncAdapterPlan::fromArguments(split(c.args), "M|");
        EXPECT_TRUE(plan.error.contains(QString::fromUtf8(c.error))) << c.args << ": " << plan.error.toStdString();
    }
}

} // namespace
