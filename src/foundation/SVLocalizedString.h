#pragma once

#include <QString>

// The configuration table of the running program: user-interface texts,
// product names, executables and path templates, keyed by name. Returns the
// key itself when the table lacks it (or cannot be read), "" for no key. The
// comment is ignored. Safe on any thread.
QString SVLocalizedString(const QString &key, const QString &comment = QString());

// Which table SVLocalizedString reads. Chosen, strongest first, by
//   1. setTablePath(path)                      (tests)
//   2. the environment: KW_CONFIG_TABLE_MAIN, KW_CONFIG_TABLE_MONITOR or
//      KW_CONFIG_TABLE_UNINSTALLER=<path of a Localizable.plist>, the one of
//      the program's kind (the monitor's kind serves its scheduling daemon
//      too), else KW_CONFIG_TABLE=<path>, which loadForStartUp() turns into
//      the variable of the program's kind, so that a program it starts of
//      another kind reads its own table
//   3. <exe dir>/../share/kavrin-wanderly/<app>[-solvane]/Localizable.plist,
//      where <app> is the program's kind (main, monitor, uninstaller) and
//      "-solvane" is added when KW_BRANDING=solvane.
// Values that begin with "~/" are taken relative to the user's home folder
// when the table is loaded. The table is loaded on the first lookup; a table
// that cannot be read is tried again at the next lookup.
class SVConfigurationTable
{
public:
    enum class Application { Main, Monitor, Uninstaller };

    // Called by each program's main() before its first lookup; Main if never.
    static void setApplication(Application app);
    static Application application();

    // An explicit table; an empty path goes back to the normal choice.
    static void setTablePath(const QString &path);
    static QString tablePath();

    // Forgets the loaded table so the next lookup loads it again (tests).
    static void reset();

    // Loads the table when needed; false when it cannot be read.
    static bool isLoaded();

    // For each program's main(), before anything looks a value up: loads the
    // table, or says on standard error (and, for a program with windows on a
    // real display, in a message box) that the table named by its path cannot
    // be read and answers false; the program then stops with a failure
    // status instead of taking key names for paths and programs.
    static bool loadForStartUp();
    // The same without a message box (programs without windows): the text
    // said on standard error is also given back in message.
    static bool loadForStartUp(QString *message);
};
