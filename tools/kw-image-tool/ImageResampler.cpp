#include "ImageResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kLobes = 3.0;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

double lanczos(double x)
{
    if (x <= -kLobes || x >= kLobes)
        return 0.0;
    return sinc(x) * sinc(x / kLobes);
}

} // namespace

AxisFilter::AxisFilter(int inSize, int outSize)
{
    const double scale = double(inSize) / outSize;
    // Shrinking widens the kernel so that it also smooths; enlarging keeps it.
    const double stretch = std::max(1.0, scale);
    const double support = kLobes * stretch;
    const int span = int(std::ceil(support)) * 2 + 1;
    mTaps = std::min(span, inSize);
    mFirst.resize(size_t(outSize));
    mWeights.assign(size_t(outSize) * size_t(mTaps), 0.0f);

    std::vector<double> w(static_cast<size_t>(mTaps));
    for (int i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int start = int(std::floor(centre - support)) + 1;
        const int first = std::clamp(start, 0, inSize - mTaps);
        mFirst[size_t(i)] = first;
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0.0;
        for (int j = start; j < start + span; ++j) {
            const double v = lanczos((j - centre) / stretch);
            if (v == 0.0)
                continue;
            // A tap beyond an edge takes the edge pixel.
            const int at = std::clamp(j, 0, inSize - 1);
            w[size_t(at - first)] += v;
            sum += v;
        }
        float *out = &mWeights[size_t(i) * size_t(mTaps)];
        for (int k = 0; k < mTaps; ++k)
            out[k] = float(sum != 0.0 ? w[size_t(k)] / sum : 0.0);
        if (sum == 0.0)
            out[std::clamp(int(std::lround(centre)) - first, 0, mTaps - 1)] = 1.0f;
    }
}

// The sums run along the rows and are built for the wider vector units too,
// chosen when the program starts.
#define KW_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

KW_VECTOR_CLONES void toFloats(const unsigned char *__restrict in, int count, float *__restrict out)
{
    for (int x = 0; x < count; ++x)
        out[x] = in[x];
}

namespace {

inline void addScaled(float *__restrict sum, const float *__restrict row, float weight, int n)
{
    for (int x = 0; x < n; ++x)
        sum[x] += weight * row[x];
}

} // namespace

KW_VECTOR_CLONES void combineDown(const float *const *rows, const float *weights, int taps, int width, float *out)
{
    // A block of the row at a time, so that the sums stay in the cache
    // while the rows pass.
    constexpr int kBlock = 1024;
    for (int x0 = 0; x0 < width; x0 += kBlock) {
        const int n = std::min(kBlock, width - x0);
        std::fill(out + x0, out + x0 + n, 0.0f);
        for (int k = 0; k < taps; ++k)
            addScaled(out + x0, rows[k] + x0, weights[k], n);
    }
}

namespace {

unsigned char toPixel(float v)
{
    return (unsigned char)(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

} // namespace

void filterAcross(const float *in, int inWidth, int channels, const AxisFilter &filter, std::vector<float> *spread,
                  unsigned char *out)
{
    const int taps = filter.taps();
    const int n = filter.outSize();
    if (channels == 3) {
        // Each pixel as four lanes (the fourth unused), so that one vector
        // step takes a tap of all three colours, each lane summed in the
        // same order as one colour alone would be.
        typedef float Lanes __attribute__((vector_size(16)));
        spread->resize(size_t(inWidth) * 4);
        float *four = spread->data();
        for (int x = 0; x < inWidth; ++x) {
            four[4 * x] = in[3 * x];
            four[4 * x + 1] = in[3 * x + 1];
            four[4 * x + 2] = in[3 * x + 2];
            four[4 * x + 3] = 0.0f;
        }
        for (int i = 0; i < n; ++i) {
            const float *p = four + std::size_t(filter.first(i)) * 4;
            const float *w = filter.weights(i);
            Lanes sum = {0, 0, 0, 0};
            for (int k = 0; k < taps; ++k, p += 4) {
                Lanes pixel;
                std::memcpy(&pixel, p, sizeof pixel);
                sum += w[k] * pixel;
            }
            out[3 * i] = toPixel(sum[0]);
            out[3 * i + 1] = toPixel(sum[1]);
            out[3 * i + 2] = toPixel(sum[2]);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float *p = in + std::size_t(filter.first(i)) * std::size_t(channels);
        const float *w = filter.weights(i);
        for (int c = 0; c < channels; ++c) {
            float v = 0;
            for (int k = 0; k < taps; ++k)
                v += w[k] * p[std::size_t(k) * std::size_t(channels) + std::size_t(c)];
            out[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = toPixel(v);
        }
    }
}
