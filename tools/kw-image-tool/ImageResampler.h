#pragma once

#include <cstddef>
#include <vector>

// Lanczos-3 resampling of 8-bit pixel rows, one axis at a time: each output
// row is summed from the decoded rows around it (kept as floats in a ring as
// they are decoded, so that no full-size picture is ever held), then filtered
// across.
//
// Sample centres are aligned (output pixel i lies at (i + 0.5) * in / out -
// 0.5 of the input); taps outside the picture take the edge pixel.
class AxisFilter
{
public:
    AxisFilter(int inSize, int outSize);

    // Taps per output sample; every window lies inside the input.
    int taps() const { return mTaps; }
    // First input sample of output sample i.
    int first(int i) const { return mFirst[std::size_t(i)]; }
    const float *weights(int i) const { return &mWeights[std::size_t(i) * std::size_t(mTaps)]; }
    int outSize() const { return int(mFirst.size()); }

private:
    int mTaps = 0;
    std::vector<int> mFirst;
    std::vector<float> mWeights;
};

// Pixels as floats, for the ring of rows.
void toFloats(const unsigned char *in, int count, float *out);

// One row of vertical sums (width values) from the rows rows[0 .. taps-1].
void combineDown(const float *const *rows, const float *weights, int taps, int width, float *out);

// out (filter.outSize() pixels) from the summed row in (inWidth pixels),
// across; spread is room for the work.
void filterAcross(const float *in, int inWidth, int channels, const AxisFilter &filter, std::vector<float> *spread,
                  unsigned char *out);
