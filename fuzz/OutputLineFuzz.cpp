// Feeds arbitrary bytes to the storage utility's output-line parser, line by
// line and with every type number, and checks the result codes and that a
// rejected line leaves the record empty.
#include "foundation/DataHandler.h"
#include "foundation/SVSYNCParser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

class CountingHandler : public DataHandler
{
public:
    void ClearData() override { stored = 0; }
    void Data(const QString &value, const QString &key) override
    {
        // Touch both strings so a bad view shows up under the sanitizer.
        checksum += value.size() + key.size();
        ++stored;
    }
    int stored = 0;
    qsizetype checksum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    CountingHandler handler;
    for (const QString &line : text.split(u'\n')) {
        for (int type = -1; type <= 11; ++type) {
            const int r = SVSYNCParser::ParseLineStr(line, handler, type);
            if (r != 0 && r != -1 && r != -2)
                abort();
            if (r != 0 && handler.stored != 0)
                abort();
        }
        SVSYNCParser::xmlWebParseStringData(line, handler);
        SVSYNCParser::stringByDecodingXMLEntities(line);
    }
    return 0;
}
