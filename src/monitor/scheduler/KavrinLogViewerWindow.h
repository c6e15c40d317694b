#pragma once

#include <QString>
#include <optional>
#include <QWidget>

class QPlainTextEdit;

// A plain window showing one log file, titled with the file's name. The
// file is read as UTF-8 leniently: a byte that is not UTF-8 shows as a
// replacement character rather than hiding the whole log. A file that
// cannot be read says so in the window, so the text of a log shown before
// never stands under another log's name.
class KavrinLogViewerWindow : public QWidget
{
public:
    explicit KavrinLogViewerWindow(QWidget *parent = nullptr);

    // Shows the file and brings the window to the front; false when the file
    // could not be read.
    bool openLogViewerForFile(const QString &path);

    // The text of a log file, decoded leniently; nothing when it cannot be
    // read.
    static std::optional<QString> readLog(const QString &path);

    QPlainTextEdit *logViewer() const { return mLogViewer; }

private:
    QPlainTextEdit *mLogViewer;
};
