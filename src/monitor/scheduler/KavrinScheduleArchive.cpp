#include "monitor/scheduler/KavrinScheduleArchive.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVKeyedArchive.h"

#include <QDir>
#include <QFileInfo>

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
    KavrinScheduleItem::registerArchiveClass();
    QVariant root;
    QString why;
    if (!KVKeyedArchive::readFile(path, rootKey(), &root, &why)) {
        if (error)
            *error = why;
        return ReadResult::Corrupt;
    }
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
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QVariantList list;
    for (const KavrinScheduleItem &item : items)
        list << QVariant::fromValue(item);
    return KVKeyedArchive::writeToFile(path, list, rootKey(), QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}
