/*
 * Spreads incoming source rows over target rows by overlap, so the source picture is never held
 * whole. The constructor works out the spans and weights of both axes once. After that, addRow
 * premultiplies a row and addPremultipliedRow adds it to the sums of the target rows it overlaps,
 * then emitRow turns finished sums into bytes in out_. Rows have to move forward, because
 * nextSourceRow_ and nextTargetRow_ only grow; finish supplies the rest as transparent and hands
 * out the bitmap.
 */
#include "platform/image/ImageAreaScaler.h"

#include <algorithm>
#include <cmath>

namespace qx {

bool ImageAreaScaler::canScale(int sourceWidth, int sourceHeight, int width, int height) {
    return width >= 1 && height >= 1 && width <= sourceWidth && height <= sourceHeight;
}

// The source interval each target index covers and the weight of every source index in it,
// computed as Image::resampled computes them.
std::vector<ImageAreaScaler::Span> ImageAreaScaler::spans(int source, int target,
                                                          std::vector<double>& weights) {
    // For source 5 and target 2, f is 2.5: index 0 covers [0, 3) with weights 1, 1, 0.5 and index
    // 1 covers [2, 5) with 0.5, 1, 1. Source index 2 is thus shared half and half.
    std::vector<Span> out(static_cast<std::size_t>(target));
    double f = double(source) / target;
    for (int i = 0; i < target; ++i) {
        double a = i * f, b = std::max(a + f, a + 1e-9);
        Span& s = out[std::size_t(i)];
        s.first = int(a);
        // The ceiling takes in a partly covered last index; the minimum stops a rounding error in
        // a + f from reaching one past the source.
        s.last = std::min(source, int(std::ceil(b)));
        s.weights = weights.size();
        for (int k = s.first; k < s.last; ++k)
            weights.push_back(std::min(b, k + 1.0) - std::max(a, double(k)));
    }
    return out;
}

ImageAreaScaler::ImageAreaScaler(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height) {
    columns_ = spans(sourceWidth, width, columnWeights_);
    rows_ = spans(sourceHeight, height, rowWeights_);
    sums_.assign(static_cast<std::size_t>(kOpenRows) * width * 5, 0);
    premultiplied_.resize(static_cast<std::size_t>(sourceWidth) * 4);
    out_.assign(static_cast<std::size_t>(width) * height * 4, 0);
}

void ImageAreaScaler::addRow(int y, const std::uint8_t* rgba) {
    // A repeated, late or out-of-range row is dropped, since the target rows it belongs to may
    // already be written and their sums cleared.
    if (y < nextSourceRow_ || y >= sourceHeight_) return;
    // Rows skipped on the way are transparent; their weight still counts.
    while (nextSourceRow_ < y) {
        std::fill(premultiplied_.begin(), premultiplied_.end(), 0);
        addPremultipliedRow(nextSourceRow_);
    }
    for (int x = 0; x < sourceWidth_; ++x) {
        const std::uint8_t* p = rgba + std::size_t(x) * 4;
        std::uint8_t* q = premultiplied_.data() + std::size_t(x) * 4;
        for (int k = 0; k < 3; ++k)
            q[k] = static_cast<std::uint8_t>((p[k] * p[3] + 127) / 255);
        q[3] = p[3];
    }
    addPremultipliedRow(y);
}

void ImageAreaScaler::addPremultipliedRow(int y) {
    for (int t = nextTargetRow_; t < height_ && rows_[std::size_t(t)].first <= y; ++t) {
        const Span& r = rows_[std::size_t(t)];
        if (y >= r.last) continue;
        double wy = rowWeights_[r.weights + std::size_t(y - r.first)];
        // Rows open together are neighbours, so t modulo kOpenRows gives them different slots.
        double* sum = sums_.data() + std::size_t(t % kOpenRows) * width_ * 5;
        for (int x = 0; x < width_; ++x, sum += 5) {
            const Span& c = columns_[std::size_t(x)];
            const double* wx = columnWeights_.data() + c.weights;
            const std::uint8_t* p = premultiplied_.data() + std::size_t(c.first) * 4;
            for (int s = c.first; s < c.last; ++s, ++wx, p += 4) {
                double w = wy * *wx;
                for (int k = 0; k < 4; ++k)
                    sum[k] += p[k] * w;
                sum[4] += w;
            }
        }
    }
    nextSourceRow_ = y + 1;
    // A target row is complete once the next source row lies at or past its end. In the 5 to 2
    // case, row 0 goes out right after source row 2.
    while (nextTargetRow_ < height_ && rows_[std::size_t(nextTargetRow_)].last <= nextSourceRow_)
        emitRow(nextTargetRow_++);
}

void ImageAreaScaler::emitRow(int t) {
    double* sum = sums_.data() + std::size_t(t % kOpenRows) * width_ * 5;
    std::uint8_t* o = out_.data() + std::size_t(t) * width_ * 4;
    for (int x = 0; x < width_; ++x, sum += 5, o += 4) {
        // Dividing by the summed weight gives the mean, for alpha as well as colour.
        for (int k = 0; k < 4; ++k)
            o[k] = static_cast<std::uint8_t>(std::lround(sum[4] > 0 ? sum[k] / sum[4] : 0));
        // The slot must be zero again before a later target row takes it over.
        std::fill_n(sum, 5, 0.0);
    }
}

Data ImageAreaScaler::finish() {
    if (nextSourceRow_ < sourceHeight_) {
        // One clearing is enough, as addPremultipliedRow reads this buffer without changing it.
        std::fill(premultiplied_.begin(), premultiplied_.end(), 0);
        while (nextSourceRow_ < sourceHeight_)
            addPremultipliedRow(nextSourceRow_);
    }
    return std::move(out_);
}

} // namespace qx
