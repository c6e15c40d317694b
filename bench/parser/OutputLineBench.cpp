// Lines per second through the storage utility's output-line parser on the
// mix a backup and the catalogue queries produce: mostly progress lines, then
// search and version lines, attribute-form listing lines with encoded names,
// and lines for people that the callers skip.
#include "foundation/DataHandler.h"
#include "foundation/SVSYNCLineWriter.h"
#include "foundation/SVSYNCParser.h"

#include <benchmark/benchmark.h>

#include <QHash>
#include <QString>
#include <QVector>

namespace {

// Stores fields the way the record classes do: one string per known key.
class ProgressRecord : public DataHandler
{
public:
    void ClearData() override { fields.clear(); }
    void Data(const QString &value, const QString &key) override { fields.insert(key, value); }
    QHash<QString, QString> fields;
};

struct Line { QString text; int type; };

QVector<Line> makeMix()
{
    QVector<Line> mix;
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("/Users/ann/Pictures/2023/Holiday in Årdal/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
        const int kind = i % 10;
        if (kind < 6) {
            mix.append({SVSYNCLineWriter::flatLine(0, {{"offset", "0"}, {"size", "4194304"},
                           {"tottrf_sz", QString::number(4194304LL * i)}, {"tot_sz", "4194304000"},
                           {"cum_size", QString::number(4194304LL * (i + 1))}, {"per", "100"},
                           {"rate_trf", "38.2 MB/s"}, {"remain_time", "00:01:12"},
                           {"trf_type", "U"}, {"fname", name}}), 0});
        } else if (kind == 6) {
            mix.append({SVSYNCLineWriter::flatLine(1, {{"mod_time", "2023/07/14 10:11:12"},
                           {"size", "3145728"}, {"file_ver", "2"}, {"in_trash", "0"},
                           {"fname", name}}), 1});
        } else if (kind == 7) {
            mix.append({SVSYNCLineWriter::flatLine(3, {{"mod_time", "2023/07/14 10:11:12"},
                           {"size", "3145728"}, {"ver", "3"}}), 3});
        } else if (kind == 8) {
            mix.append({SVSYNCLineWriter::attributeLine("item", {{"fname", name + " & \"copy\""},
                           {"size", "3145728"}, {"mod_time", "2023/07/14 10:11:12"},
                           {"file_ver", "1"}, {"type", "file"}}), 10});
        } else {
            mix.append({QStringLiteral("FILE IN SYNC %1").arg(name), 0});
        }
    }
    return mix;
}

void BM_OutputLineMix(benchmark::State &state)
{
    const QVector<Line> mix = makeMix();
    ProgressRecord record;
    int64_t lines = 0;
    for (auto _ : state) {
        for (const Line &line : mix)
            benchmark::DoNotOptimize(SVSYNCParser::ParseLineStr(line.text, record, line.type));
        lines += mix.size();
    }
    state.SetItemsProcessed(lines);
    state.counters["lines_per_second"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputLineMix);

} // namespace

BENCHMARK_MAIN();
