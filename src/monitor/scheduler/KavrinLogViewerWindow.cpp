/*
 * Loads a whole log file into a read-only text view and brings its window forward.
 * openLogViewerForFile sets the title, lets readLog fetch the text and shows either that text or a
 * message, replacing what stood there; the file is read once per call and not followed afterwards.
 */
#include "monitor/scheduler/KavrinLogViewerWindow.h"

#include "foundation/SVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

KavrinLogViewerWindow::KavrinLogViewerWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), mLogViewer(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("logViewerWindow"));
    mLogViewer->setObjectName(QStringLiteral("logViewer"));
    mLogViewer->setReadOnly(true);
    mLogViewer->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLogViewer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mLogViewer);
    resize(640, 420);
}

std::optional<QString> KavrinLogViewerWindow::readLog(const QString &path)
{
    QFile file(path);
    // An empty path or a folder counts as unreadable, while an empty file is a success with empty
    // text, which the caller shows as a blank log.
    if (path.isEmpty() || QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()); // invalid bytes become U+FFFD
}

bool KavrinLogViewerWindow::openLogViewerForFile(const QString &path)
{
    setWindowTitle(QFileInfo(path).fileName());
    const std::optional<QString> text = readLog(path);
    if (text)
        mLogViewer->setPlainText(*text);
    else
        mLogViewer->setPlainText(SVLocalizedString(QStringLiteral("The log %1 could not be read.")).arg(path));
    show();
    raise();
    activateWindow();
    return bool(text);
}
