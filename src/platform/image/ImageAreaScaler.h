#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <vector>

namespace qx {

// Shrinks a picture that arrives row by row, top to bottom, by area averaging into a bitmap
// of the target size, holding only a few target rows of sums: memory follows the target, not
// the picture. Each target pixel is the weighted mean of the premultiplied source pixels it
// covers, summed in the same order as Image::resampled, so both give the same pixels.
class ImageAreaScaler {
public:
    // Both target sides must be at least 1 and at most the source's.
    ImageAreaScaler(int sourceWidth, int sourceHeight, int width, int height);

    // Whether a scaler can shrink this source to this target (no side grows, none is empty).
    static bool canScale(int sourceWidth, int sourceHeight, int width, int height);

    // Source row y (straight RGBA, sourceWidth pixels); rows come in order, each at most once.
    void addRow(int y, const std::uint8_t* rgba);
    // The target as premultiplied RGBA rows; source rows never given count as transparent.
    Data finish();

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Span {
        int first = 0, last = 0; // source columns or rows [first, last)
        std::size_t weights = 0; // index of the first weight in weights_
    };
    static std::vector<Span> spans(int source, int target, std::vector<double>& weights);
    // Adds the premultiplied row held in premultiplied_ as source row y, then writes out the
    // target rows it completes.
    void addPremultipliedRow(int y);
    void emitRow(int targetRow);

    int sourceWidth_, sourceHeight_, width_, height_;
    std::vector<Span> columns_, rows_;
    std::vector<double> columnWeights_, rowWeights_;
    // Sums (4 components and the weight total per pixel) of the target rows still open, a
    // ring indexed by target row: a source row touches at most two neighbouring target rows.
    static constexpr int kOpenRows = 3;
    std::vector<double> sums_;
    std::vector<std::uint8_t> premultiplied_; // one source row
    int nextSourceRow_ = 0, nextTargetRow_ = 0;
    Data out_;
};

} // namespace qx
