// Feeds arbitrary bytes to the property-list reader and the keyed-archive
// decoder. Whatever the reader accepts must write out as XML and read back.
#include "platform/KVKeyedArchive.h"
#include "platform/KVPlist.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QVariant value = KVPlist::fromData(bytes, &error);
    if (value.isValid()) {
        const QByteArray xml = KVPlist::toXml(value);
        if (xml.isEmpty() || !KVPlist::fromData(xml).isValid())
            abort();
    } else if (error.isEmpty()) {
        abort();
    }
    QVariant out;
    error.clear();
    if (!KVKeyedArchive::unarchive(bytes, KVKeyedArchive::defaultKey(), &out, &error) && error.isEmpty())
        abort();
    return 0;
}
