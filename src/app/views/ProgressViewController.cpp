/*
 * Builds the widgets of the operation panel and turns progress maps into label texts and a bar
 * position. After onOperationStart() clears the labels, a progress record enters through
 * showOperationProgress(), which has readOperationProgress() parse it, passes the fields that are
 * present to the setters and returns the parsed struct, ready for logDoneFile(). The static
 * overload runs the same parsing without a panel. Clicks travel the other way, from the buttons to
 * the delegate. The state shared between calls is mPaused, which showPauseImage() sets and pause()
 * reads to choose between pausing and resuming.
 */
#include "app/views/ProgressViewController.h"

#include "app/views/KVMiddleElidedLabel.h"
#include "app/views/ProgressViewDelegateProtocol.h"
#include "foundation/KVImages.h"
#include "foundation/OnlineLogController.h"
#include "foundation/SVBackupProgressLogger.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bar counts in hundredths of a per cent.
constexpr int kBarScale = 100;

// Plain text keeps Qt from detecting rich text, so a file name such as "<b>x</b>" is shown letter
// for letter. The parent owns the label.
QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeElidedLabel(QWidget *parent, const char *name)
{
    auto *label = new KVMiddleElidedLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton *makeButton(QWidget *parent, const char *name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    return button;
}

// The range is 0 to 10000, so fractions of a per cent still move the bar: 42.25 per cent is 4225.
// The bar draws no text because mPercentageText shows the number.
QProgressBar *makeBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("mLevelIndicator"));
    bar->setRange(0, 100 * kBarScale);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

} // namespace

// The widgets are const pointers, so they have to be made in the initialiser list; the body only
// sets texts, lays them out and connects the buttons. The panel is their parent and deletes them.
ProgressViewController::ProgressViewController(QWidget *parent)
    : QWidget(parent)
    , mProceesStatus(makeLabel(this, "mProceesStatus"))
    , mFilePath(makeElidedLabel(this, "mFilePath"))
    , mElapsedTime(makeLabel(this, "mElapsedTime"))
    , mEstimatedTime(makeLabel(this, "mEstimatedTime"))
    , mProgressText(makeLabel(this, "mProgressText"))
    , mPercentageText(makeLabel(this, "mPercentageText"))
    , mPauseButton(makeButton(this, "mPauseButton"))
    , mStopButton(makeButton(this, "mStopButton"))
    , mAutoPauseButton(makeButton(this, "mAutoPauseButton"))
    , mSpeedText(makeElidedLabel(this, "mSpeedText"))
    , mLevelIndicator(makeBar(this))
    , mHideButton(makeButton(this, "mHideButton"))
{
    setObjectName(QStringLiteral("ProgressView"));

    QFont statusFont = mProceesStatus->font();
    statusFont.setBold(true);
    mProceesStatus->setFont(statusFont);
    mProceesStatus->setText(QStringLiteral("Backup Progress"));
    mFilePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mFilePath->setMinimumWidth(1); // long paths must not widen the panel
    mProgressText->setText(QStringLiteral("Progress"));

    mStopButton->setText(QStringLiteral("Stop"));
    mStopButton->setToolTip(QStringLiteral("Stop operation"));
    mHideButton->setText(QStringLiteral("Hide"));
    mAutoPauseButton->hide();
    mPauseButton->setToolTip(QStringLiteral("Pause"));
    // The pause control says what it does: "Pause", or "Resume" while paused.
    mPauseButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Needs mPauseButton to exist. It gives the button its first icon and text and sets mPaused to
    // match.
    showPauseImage(false);

    auto *buttons = new QHBoxLayout;
    // The stretch in front takes the spare width and pushes the buttons to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(mAutoPauseButton);
    buttons->addWidget(mPauseButton);
    buttons->addWidget(mStopButton);
    buttons->addWidget(mHideButton);

    auto *times = new QGridLayout;
    times->addWidget(mElapsedTime, 0, 0);
    times->addWidget(mEstimatedTime, 0, 1);
    // The amount and rate take the width the percentage leaves, not the
    // width of the elapsed-time column above them.
    auto *amount = new QHBoxLayout;
    amount->addWidget(mSpeedText, 1);
    amount->addWidget(mPercentageText, 0, Qt::AlignRight);
    times->addLayout(amount, 1, 0, 1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mProceesStatus);
    layout->addWidget(mFilePath);
    layout->addWidget(mProgressText);
    layout->addWidget(mLevelIndicator);
    layout->addLayout(times);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // The handlers look up the delegate at the moment of the click, so it may be set, changed or
    // cleared after construction.
    connect(mPauseButton, &QToolButton::clicked, this, &ProgressViewController::pause);
    connect(mStopButton, &QToolButton::clicked, this, &ProgressViewController::stop);
    connect(mHideButton, &QToolButton::clicked, this, &ProgressViewController::toggle);
    connect(mAutoPauseButton, &QToolButton::clicked, this, &ProgressViewController::autoPause);
}

// The pause and stop buttons stay hidden until a caller uses setHiddenPauseAndStopButton(false);
// showOperationProgress() does not bring them back.
void ProgressViewController::onOperationStart()
{
    mSpeedText->clear();
    mEstimatedTime->clear();
    mElapsedTime->clear();
    mFilePath->clear();
    mProceesStatus->setText(QStringLiteral("Preparing file list..."));
    setHiddenPauseAndStopButton(true);
    mPercentageText->clear();
}

void ProgressViewController::setProgressStatus(const QString &text)
{
    mProceesStatus->setText(text);
}

// The tooltip carries the whole path, since the label may be too narrow to show it.
void ProgressViewController::setFilePath(const QString &text)
{
    mFilePath->setText(text);
    mFilePath->setToolTip(text);
}

void ProgressViewController::setSpeedtext(const QString &text)
{
    mSpeedText->setText(text);
    mSpeedText->setToolTip(text);
}

void ProgressViewController::setEstimatedTime(const QString &text)
{
    mEstimatedTime->setText(QStringLiteral("Estimated Time: %1").arg(text));
}

void ProgressViewController::setElapsedTime(const QString &text)
{
    mElapsedTime->setText(QStringLiteral("Elapsed Time: %1").arg(text));
}

// The label repeats the text as given, while the bar uses its clamped value: "42.5" sets 4250,
// "120" shows "120 %" but stops at 10000, and "abc" sets 0. The conversion expects a decimal point
// whatever the locale, so "42,5" also counts as no number.
void ProgressViewController::setPercentage(const QString &text)
{
    mPercentageText->setText(QStringLiteral("%1 %").arg(text));
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    const double percent = ok ? qBound(0.0, value, 100.0) : 0.0;
    mLevelIndicator->setValue(qRound(percent * kBarScale));
}

void ProgressViewController::setHiddenPauseButton(bool hidden)
{
    mPauseButton->setHidden(hidden);
}

// The hide button is left alone, so the user can leave the panel while these two are hidden.
void ProgressViewController::setHiddenPauseAndStopButton(bool hidden)
{
    mPauseButton->setHidden(hidden);
    mStopButton->setHidden(hidden);
}

void ProgressViewController::refreshView()
{
    update();
}

// The panel does not hide itself but asks its delegate to; without a delegate the click has no
// effect.
void ProgressViewController::toggle()
{
    if (mDelegateObject)
        mDelegateObject->toggleProgressViewSetHidden(this, true);
}

void ProgressViewController::stop()
{
    if (mDelegateObject)
        mDelegateObject->stopProcess(this);
}

// showPauseImage() flips mPaused before the delegate is called, so a delegate that asks isPaused()
// already sees the new state. Without a delegate the button still changes.
void ProgressViewController::pause()
{
    if (!mPaused) {
        showPauseImage(true);
        mPauseButton->setToolTip(QStringLiteral("Resume"));
        if (mDelegateObject)
            mDelegateObject->pauseProcess(this);
    } else {
        showPauseImage(false);
        if (mDelegateObject)
            mDelegateObject->resumeProcess(this);
        mPauseButton->setToolTip(QStringLiteral("Pause"));
    }
    refreshView();
}

void ProgressViewController::autoPause()
{
}

// Sets the flag, icon and text together so they cannot disagree; the tooltip is left to the
// caller. The button offers the next action, so a paused operation shows "Resume".
void ProgressViewController::showPauseImage(bool paused)
{
    mPaused = paused;
    const QString name = paused ? QStringLiteral("KV_resume.png") : QStringLiteral("KV_pause.png");
    mPauseButton->setIcon(QIcon(KVImages::imageNamed(name)));
    mPauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Keeps the image name readable from outside, as the icon itself holds only the picture.
    mPauseButton->setProperty("imageName", name);
}

// The three values go in with one arg() call, so a file name that contains "%3" is not taken for a
// placeholder.
QString ProgressViewController::OperationProgress::doneLine() const
{
    return QStringLiteral(" %1 File: %2 File size: %3").arg(transferMode, fileName, fileSize);
}

// Missing keys read as empty strings or 0; hasPercentage and hasFile record whether the key was
// there at all, so an empty value can be told from an absent one.
ProgressViewController::OperationProgress ProgressViewController::readOperationProgress(const QVariantMap &progress)
{
    OperationProgress read;
    if (progress.isEmpty())
        return read;
    read.hasPercentage = progress.contains(QStringLiteral("percentage"));
    read.percentage = progress.value(QStringLiteral("percentage")).toString();
    read.hasFile = progress.contains(QStringLiteral("filename"));
    read.fileName = progress.value(QStringLiteral("filename")).toString();
    // Keys are matched letter for letter, so this spelling has to be the one the record's writer
    // uses.
    read.transferMode = progress.value(QStringLiteral("tansferMode")).toString();
    read.fileSize = progress.value(QStringLiteral("filesize")).toString();
    // Without a file name the count stays 0, even if the record carries one.
    if (read.hasFile)
        read.totalFileCount = progress.value(QStringLiteral("totalFileCount")).toInt();
    // Takes both a non-empty name and exactly "Done"; "done" in lower case would not count.
    read.fileDone = !read.fileName.isEmpty()
        && progress.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done");
    if (read.fileDone)
        read.backedUp = KVBackedUpStat::fromProgress(progress);
    return read;
}

// Lets an operation use one call whether or not its tab has a panel; the returned struct is filled
// the same way in both cases.
ProgressViewController::OperationProgress ProgressViewController::showOperationProgress(ProgressViewController *panel,
                                                                                         const QVariantMap &progress,
                                                                                         const QString &status)
{
    return panel ? panel->showOperationProgress(progress, status) : readOperationProgress(progress);
}

// Nothing here remembers which files were written, so a second "Done" record for the same file
// adds a second line.
void ProgressViewController::logDoneFile(const OperationProgress &read, SVBackupProgressLogger *sessionLogger,
                                         const QString &sessionFilePath)
{
    if (!read.fileDone)
        return;
    const QString line = read.doneLine();
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
    if (sessionLogger && !sessionFilePath.isEmpty())
        sessionLogger->writeSessionLog(line, sessionFilePath, false);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(line);
}

ProgressViewController::OperationProgress ProgressViewController::showOperationProgress(const QVariantMap &progress,
                                                                                         const QString &status)
{
    const OperationProgress read = readOperationProgress(progress);
    // An empty record leaves the labels as they are, the status line included.
    if (progress.isEmpty())
        return read;
    // From here on a missing key leaves its label with the previous value, so a record may carry
    // just what changed.
    if (read.hasPercentage)
        setPercentage(read.percentage);
    if (progress.contains(QStringLiteral("estimatedTime")))
        setEstimatedTime(progress.value(QStringLiteral("estimatedTime")).toString());
    if (read.hasFile) {
        // Blanks the mode for display alone: "In Sync" with a.txt and 2 KB gives " a.txt  (2 KB)".
        // The returned struct keeps the mode, so doneLine() still logs it.
        const QString mode = read.transferMode.toLower().contains(QLatin1String("sync")) ? QString() : read.transferMode;
        setFilePath(QStringLiteral("%1 %2  (%3)").arg(mode, read.fileName, read.fileSize));
    }
    if (progress.contains(QStringLiteral("transferSpeed")))
        setSpeedtext(progress.value(QStringLiteral("transferSpeed")).toString());
    setProgressStatus(status);
    return read;
}

// The kind is pasted into the first line as it is; the third line has the restore wording for
// exactly "restore" and the backup wording for any other text.
QStringList ProgressViewController::countLines(const QString &kind, int considered, int inSync, int doneNow)
{
    const bool restore = kind == QLatin1String("restore");
    return {QStringLiteral("Number of files considered for %1 :%2").arg(kind).arg(considered),
            QStringLiteral("Number of files found to be in sync :%1").arg(inSync),
            (restore ? QStringLiteral("Number of files restored  now :%1") : QStringLiteral("Number of files backed up now :%1"))
                .arg(doneNow)};
}
