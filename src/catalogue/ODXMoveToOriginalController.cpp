/*
 * Writes the chosen paths to a list file, runs the utility on that list and turns its output into
 * a map of moved items. moveFilesToOriginalLocation() prepares the work folder, the list and the
 * arguments; odxTaskFinished() removes the folder and picks the callback. Failures before the
 * child starts go through the event loop to fail(), so the caller never gets a callback from
 * inside its own call.
 */
#include "catalogue/ODXMoveToOriginalController.h"

#include "catalogue/ODXMoveToOriginalControllerDelegateProtocol.h"
#include "catalogue/PutBackData.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/User.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {
constexpr int kUserFolder = 32;
constexpr int kMoveColumns = 3;
const QString kNoAnswer = QStringLiteral("kvodx error: the storage utility gave no answer");
} // namespace

ODXMoveToOriginalController::ODXMoveToOriginalController(QObject *parent)
    : ODXOperationController(true, parent)
{
}

ODXMoveToOriginalController::~ODXMoveToOriginalController() = default;

QString ODXMoveToOriginalController::workFolder() const
{
    return mWorkFolder ? mWorkFolder->path() : QString();
}

void ODXMoveToOriginalController::fail(const QString &error)
{
    if (mDelegateObj)
        mDelegateObj->MoveToOriginalDidFailWithError(error, this);
}

void ODXMoveToOriginalController::moveFilesToOriginalLocation()
{
    reloadProxySettings();
    const QString userFolder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(kUserFolder);
    // Dropping the object deletes the folder of an earlier run, if one is left, before a new one
    // is made.
    mWorkFolder.reset();
    // QTemporaryDir creates only the last folder of its path, so the parent must exist first. It
    // replaces the X letters with random characters, which gives each run its own name.
    if (!userFolder.isEmpty() && QDir().mkpath(userFolder + QStringLiteral("/Operation")))
        mWorkFolder = std::make_unique<QTemporaryDir>(userFolder + QStringLiteral("/Operation/move-XXXXXX"));
    if (!mWorkFolder || !mWorkFolder->isValid()) {
        // A folder object that is not valid is dropped too, so workFolder() is empty when the
        // error arrives. With this as the context, Qt discards the queued call if the controller
        // is destroyed first.
        mWorkFolder.reset();
        // Reported from the event loop, as the end of a run would be.
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("kvodx error: no folder for the list of items to move")); },
            Qt::QueuedConnection);
        return;
    }
    const QString listFile = mWorkFolder->filePath(QStringLiteral("MoveFiles.txt"));
    const QString errorFile = mWorkFolder->filePath(QStringLiteral("errorM.txt"));
    // QSaveFile writes to a temporary file and puts it in place only in commit(). A failed write()
    // makes commit() return false, so checking commit() is enough.
    QSaveFile list(listFile);
    bool written = list.open(QIODevice::WriteOnly);
    if (written) {
        list.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Each path ends with a line break, the last one too: "/a" and "/b" become "/a\n/b\n".
        list.write((mFilesArray.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        written = list.commit();
    }
    if (!written) {
        mWorkFolder.reset();
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("kvodx error: the list of items to move could not be written")); },
            Qt::QueuedConnection);
        return;
    }

    QStringList arguments{QStringLiteral("--moveto-original"), QStringLiteral("--no-relative"),
                          QStringLiteral("--timeout=900"),     QStringLiteral("--xml-output"),
                          proxyArgument(),                     mUserObject->Port(),
                          QStringLiteral("--e=") + errorFile};
    // With the default key no key argument is passed; otherwise the key goes between the list and
    // the password.
    if (mUserObject->isDefaultKey())
        arguments << passwordArgument() << QStringLiteral("--files-from=") + listFile;
    else
        arguments << QStringLiteral("--files-from=") + listFile << keyArgument() << passwordArgument();
    // The target is just the root, as the items themselves are named in the list file.
    arguments << remoteTarget(QStringLiteral("/"));
    runUtility(arguments, 0);
}

QVariantMap ODXMoveToOriginalController::movedItemsFromOutput(const QString &output)
{
    QVariantMap moved;
    PutBackData record;
    int counter = 0;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (SVSYNCParser::ParseLineStr(line, record, kMoveColumns) != 0)
            continue;
        // The number keeps lines with the same op apart. If three lines parse with op "x" and the
        // second has no fname, the keys are "x0" and "x2"; a line that does not parse uses up no
        // number.
        if (!record.op().isNull() && !record.fname().isNull())
            moved.insert(record.op() + QString::number(counter), record.fname());
        ++counter;
    }
    return moved;
}

void ODXMoveToOriginalController::odxTaskFinished(KVCommandExcecuter *runner)
{
    endRun();
    // The child has ended and no longer needs the list. The answer is read from the runner, not
    // from this folder.
    mWorkFolder.reset();
    const QString output = runner->outStr();
    const QString errors = runner->errorStr();
    // Any output at all selects the success callback, even if error text came with it or no line
    // parses and the map is empty.
    if (!output.isEmpty()) {
        if (mDelegateObj)
            mDelegateObj->MoveToOriginalFinishSuccessfully(this, movedItemsFromOutput(output));
        return;
    }
    fail(errors.isEmpty() ? kNoAnswer : errors);
}
