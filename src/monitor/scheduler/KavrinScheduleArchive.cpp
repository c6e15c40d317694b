/*
 * Reads and writes the list of scheduled jobs as a keyed archive, with the passwords moved out to
 * the keyring where that works. write tries to store a job's password in the keyring and blanks it
 * in the archived copy; password reverses this by looking in the job first and in the keyring
 * second.
 */
#include "monitor/scheduler/KavrinScheduleArchive.h"

#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVKeyedArchive.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The keyring entry of a job's password, beside the account's login details.
const QString kPasswordField = QStringLiteral("schedule password");
} // namespace

QString KavrinScheduleArchive::path()
{
    return SVLocalizedString(QStringLiteral("SchedulerSettingsFile"));
}

KavrinScheduleArchive::ReadResult KavrinScheduleArchive::read(const QString &path, QList<KavrinScheduleItem> *out,
                                                              QString *error)
{
    out->clear();
    if (!QFileInfo::exists(path))
        return ReadResult::Missing;
    // The class has to be registered before decoding, or the archived jobs could not be turned
    // back into objects.
    KavrinScheduleItem::registerArchiveClass();
    QVariant root;
    QString why;
    if (!KVKeyedArchive::readFile(path, rootKey(), &root, &why)) {
        if (error)
            *error = why;
        return ReadResult::Corrupt;
    }
    // An archive without a value under the root key is an empty schedule, not a damaged one.
    if (!root.isValid())
        return ReadResult::Ok;
    if (root.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = QStringLiteral("%1: \"%2\" does not hold a list").arg(path, rootKey());
        return ReadResult::Corrupt;
    }
    for (const QVariant &entry : root.toList())
        if (entry.metaType() == QMetaType::fromType<KavrinScheduleItem>())
            out->append(entry.value<KavrinScheduleItem>());
    return ReadResult::Ok;
}

QString KavrinScheduleArchive::password(const KavrinScheduleItem &job)
{
    if (!job.password.isEmpty() || job.kavrinUserName.isEmpty())
        return job.password;
    const std::optional<QString> kept = KVSecretStore::read(KVSecretStore::nameFor(job.kavrinUserName, kPasswordField));
    // The keyring holds the plain password, so it is scrambled again to give callers one form from
    // either source.
    return kept ? KVStringExtensions::encryptedString(*kept) : QString();
}

bool KavrinScheduleArchive::write(const QString &path, const QList<KavrinScheduleItem> &items, QString *error)
{
    KavrinScheduleItem::registerArchiveClass();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
        // Only a folder made here gets this mode; an existing one keeps its own.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QVariantList list;
    // Each job is copied, so clearing the password leaves the caller's list alone. It is cleared
    // only after the keyring took it, and jobs of one account share one entry.
    for (KavrinScheduleItem item : items) {
        if (!item.password.isEmpty() && !item.kavrinUserName.isEmpty()
            && KVSecretStore::write(KVSecretStore::nameFor(item.kavrinUserName, kPasswordField),
                                    KVStringExtensions::decryptedString(item.password)))
            item.password.clear();
        list << QVariant::fromValue(item);
    }
    return KVKeyedArchive::writeToFile(path, list, rootKey(), QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}
