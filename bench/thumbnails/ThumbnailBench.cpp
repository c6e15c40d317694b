// Thumbnails of 50 photos of 4000 x 3000: the generator's calls of the image
// tool (three renditions an image, as a backup makes them; each square is
// first cropped to a full-size square file, then scaled) beside vipsthumbnail
// making the same three sizes, one run per image and size.
//
//   build/bin/bench_thumbnails
//
// Each is run three times; the report closes with the ratio of the medians
// (the image tool through the generator / vipsthumbnail).
//
// The photos are made once per run, in a temporary folder: colour ramps with
// noise, so that they are as costly to decode as camera pictures of that
// size (about 5 MB each).

// The image library before any Qt header: its headers use "signals".
#include <vips/vips8>

#include "engine/ThumbnailGenerator.h"
#include "platform/KVTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPhotos = 50;

struct Photos
{
    QTemporaryDir dir;
    QStringList paths;
};

Photos &photos()
{
    static Photos set = [] {
        Photos p;
        for (int i = 0; i < kPhotos; ++i) {
            vips::VImage xy = vips::VImage::xyz(4000, 3000);
            vips::VImage ramps = (xy[0] * (255.0 / 4000)).bandjoin(xy[1] * (255.0 / 3000)).bandjoin(
                (xy[0] + xy[1]) * (255.0 / 7000));
            vips::VImage noise = vips::VImage::gaussnoise(
                4000, 3000, vips::VImage::option()->set("sigma", 12.0)->set("mean", 0.0)->set("seed", i + 1));
            void *bytes = nullptr;
            size_t length = 0;
            (ramps + noise).cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &bytes, &length,
                                                                     vips::VImage::option()->set("Q", 90));
            const QString path = p.dir.filePath(QStringLiteral("photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(static_cast<const char *>(bytes), qint64(length));
            g_free(bytes);
            p.paths << path;
        }
        return p;
    }();
    return set;
}

void BM_ImageToolThroughTheGenerator(benchmark::State &state)
{
    Photos &set = photos();
    KVTiming::set(QStringLiteral("ThumbnailImagePause"), 0);
    for (auto _ : state) {
        QTemporaryDir work;
        ThumbnailGenerator generator;
        generator.setDestinationFolder(work.path());
        generator.setInternediateSize1(QSizeF(1280, 960));
        generator.setIntermediateSize2(QSizeF(135, 135));
        generator.setIntermediateSize3(QSizeF(40, 40));
        for (const QString &path : set.paths)
            generator.saveSourceFilesList(path);
        generator.generateThumbnailsSync();
        if (!generator.unreadableImages().isEmpty())
            state.SkipWithError("the image tool made no thumbnails for some photos");
    }
    state.counters["photos"] = kPhotos;
}

bool vipsthumbnail(const QStringList &arguments)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("vipsthumbnail"), arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_Vipsthumbnail(benchmark::State &state)
{
    Photos &set = photos();
    for (auto _ : state) {
        QTemporaryDir work;
        bool ok = true;
        for (const QString &path : set.paths) {
            const QString out = work.path() + QLatin1Char('/') + QFileInfo(path).fileName();
            ok = vipsthumbnail({path, QStringLiteral("--size=1280x960"), QStringLiteral("-o"),
                                out + QStringLiteral("_THINT.jpg[Q=62]")})
                 && vipsthumbnail({path, QStringLiteral("--size=135x135"), QStringLiteral("--smartcrop=centre"),
                                   QStringLiteral("-o"), out + QStringLiteral("_THSML.jpg[Q=62]")})
                 && vipsthumbnail({path, QStringLiteral("--size=40x40"), QStringLiteral("--smartcrop=centre"),
                                   QStringLiteral("-o"), out + QStringLiteral("_THTIN.jpg[Q=80]")})
                 && ok;
        }
        if (!ok)
            state.SkipWithError("vipsthumbnail failed");
    }
    state.counters["photos"] = kPhotos;
}

BENCHMARK(BM_ImageToolThroughTheGenerator)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The console report, and the median of each benchmark kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (VIPS_INIT(argv[0]))
        return 1;
    vips_cache_set_max(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double tool = reporter.medians["BM_ImageToolThroughTheGenerator"];
    const double reference = reporter.medians["BM_Vipsthumbnail"];
    if (tool > 0 && reference > 0)
        std::printf("ratio (median, image tool through the generator / vipsthumbnail): %.2f\n", tool / reference);
    benchmark::Shutdown();
    return 0;
}
