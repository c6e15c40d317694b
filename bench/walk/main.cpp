// Walks one folder with the backup walk of the folder walker and
// prints the number of files (plain files and links) and their byte total;
// then times repeated walks of the same folder.
//
//   bench_walk FOLDER [--benchmark_... options]

#include "foundation/FolderEnumerator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// Global because a benchmark function is passed nothing but its state. main sets it before the
// first walk.
QString gFolder;

// Sums up one walk from the walker's callbacks; a new one is needed for each walk, as nothing sets
// it back to zero.
class Counter : public folderEnumeratorDelegateProtocol
{
public:
    quint64 files = 0;
    quint64 bytes = 0;
    quint64 failures = 0;

    void didFoundFile(const QString &) override { ++files; }
    void didCalculateSizeofFolder(const QVariantMap &sizes) override
    {
        for (const QVariant &v : sizes)
            bytes += v.toULongLong();
    }
    // Only counts and reports. The message appears on every walk, the timed ones included.
    void didFailToReadItem(const QString &path, int error) override
    {
        ++failures;
        std::fprintf(stderr, "cannot read %s (errno %d)\n", qPrintable(path), error);
    }
};

// The walker points to the local counter and is destroyed before it. The totals are complete when
// getFolderSize returns.
Counter walkOnce()
{
    Counter counter;
    FolderEnumerator walker;
    walker.setDelegate(&counter);
    walker.shouldEnumerateFolder(true);
    walker.getFolderSize({gFolder});
    return counter;
}

void BM_WalkFolder(benchmark::State &state)
{
    quint64 files = 0;
    for (auto _ : state) {
        const Counter c = walkOnce();
        files = c.files;
        benchmark::DoNotOptimize(c.bytes);
    }
    // The count is that of the last walk, not a sum. The rate flag multiplies it by the
    // iterations: 1000 files, 10 walks and 2 s give 5000 files/s.
    state.counters["files"] = double(files);
    state.counters["files/s"] = benchmark::Counter(double(files), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time, because waiting for the disk uses no processor time.
BENCHMARK(BM_WalkFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The first argument without a leading dash is the folder; all others go to the benchmark
    // library.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (gFolder.isEmpty() && argv[i][0] != '-')
            gFolder = QString::fromLocal8Bit(argv[i]);
        else
            rest.push_back(argv[i]);
    }
    if (gFolder.isEmpty()) {
        std::fprintf(stderr, "usage: %s FOLDER [benchmark options]\n", argv[0]);
        return 2;
    }

    const Counter c = walkOnce();
    std::printf("files %llu bytes %llu\n", static_cast<unsigned long long>(c.files),
                static_cast<unsigned long long>(c.bytes));
    // Puts the totals ahead of the report even when the output is a pipe.
    std::fflush(stdout);

    int restc = int(rest.size());
    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Judged by the first walk alone.
    return c.failures ? 1 : 0;
}
