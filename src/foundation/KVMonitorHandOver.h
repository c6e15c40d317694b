#pragma once

#include <QString>

// How the main application hands work to the tray monitor: a monitor that is
// not running is started with a one-word command left for it in its launch
// file; a running one is told over the session bus.
class KVMonitorHandOver
{
public:
    KVMonitorHandOver() = delete;

    // The user runs the monitor's executable (MonitorExecPath).
    static bool isMonitorRunning();
    // Leaves the word in the launch file (MonitorLaunchFilePath), then starts
    // the monitor, so it finds the word at its start. False when the monitor
    // could not be started.
    static bool startMonitorWithWord(const QString &word);
    // Starts the monitor with the word when it is not running, and in every
    // case asks it to open its preferences at the pane the word names.
    static void openPreferences(const QString &word);
};
