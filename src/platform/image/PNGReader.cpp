#include "platform/image/ImageAreaScaler.h"
#include "platform/image/ImageReaders.h"
#include "platform/image/PNGChunks.h"

#include <png.h>

#include <csetjmp>
#include <memory>

namespace qx {

// Decodes a still PNG stream through libpng's progressive reader. A stream still arriving
// (complete false) shows the rows that have arrived and leaves the rest transparent; a
// complete one must reach its end. None until the header is read.
// With maxPixelSize set, a picture longer than that is shrunk row by row as libpng delivers
// the rows, straight into a thumbnail of thumbnailPixelSize: only the thumbnail and one row
// are held, never the whole picture. Interlaced pictures deliver each row once per pass, so
// they are decoded whole and shrunk afterwards, as before.
std::shared_ptr<Image> decodePNGStream(const Data& stream, bool complete, int maxPixelSize = 0) {
    struct State {
        png_structp png = nullptr;
        png_infop info = nullptr;
        Data pixels;
        std::unique_ptr<ImageAreaScaler> scaler;
        int maxPixelSize = 0;
        std::uint32_t width = 0, height = 0;
        bool headerDone = false, tooLarge = false, ended = false;

        std::shared_ptr<Image> image() {
            if (!scaler) return std::make_shared<Image>(int(width), int(height), std::move(pixels));
            int w = scaler->width(), h = scaler->height();
            return std::make_shared<Image>(w, h, scaler->finish(), std::size_t(w) * 4,
                                           kImageAlphaPremultipliedLast);
        }
    } state;
    state.maxPixelSize = maxPixelSize;
    state.png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp) {},
        [](png_structp, png_const_charp) {});
    if (!state.png) return nullptr;
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        png_destroy_read_struct(&state.png, nullptr, nullptr);
        return nullptr;
    }
    // libpng's own bounds: no side above what kMaxPixels allows and no chunk above 16 MiB.
    png_set_user_limits(state.png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(state.png, 16u << 20);
    if (setjmp(png_jmpbuf(state.png))) {
        // A broken stream after the header still shows the rows read so far.
        State* s = &state;
        bool ok = s->headerDone && !s->tooLarge && !complete;
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        if (!ok) return nullptr;
        return s->image();
    }
    png_set_progressive_read_fn(
        state.png, &state,
        [](png_structp png, png_infop info) {
            auto* s = static_cast<State*>(png_get_progressive_ptr(png));
            s->width = png_get_image_width(png, info);
            s->height = png_get_image_height(png, info);
            if (!imageSizeAllowed(s->width, s->height)) {
                s->tooLarge = true;
                png_error(png, "image too large");
            }
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            PixelSize thumb = thumbnailPixelSize(int(s->width), int(s->height), s->maxPixelSize);
            bool shrink = thumb.width != int(s->width) || thumb.height != int(s->height);
            if (shrink && passes == 1 &&
                ImageAreaScaler::canScale(int(s->width), int(s->height), thumb.width, thumb.height))
                s->scaler = std::make_unique<ImageAreaScaler>(int(s->width), int(s->height),
                                                              thumb.width, thumb.height);
            else
                s->pixels.assign(static_cast<std::size_t>(s->width) * s->height * 4, 0);
            s->headerDone = true;
        },
        [](png_structp png, png_bytep row, png_uint_32 index, int) {
            auto* s = static_cast<State*>(png_get_progressive_ptr(png));
            if (!row || index >= s->height) return;
            if (s->scaler) {
                s->scaler->addRow(int(index), row);
                return;
            }
            png_progressive_combine_row(png, s->pixels.data() + std::size_t(index) * s->width * 4,
                                        row);
        },
        [](png_structp png, png_infop) {
            static_cast<State*>(png_get_progressive_ptr(png))->ended = true;
        });
    png_process_data(state.png, state.info, const_cast<png_bytep>(stream.data()), stream.size());
    State* s = &state;
    bool ok = s->headerDone && (s->ended || !complete);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    if (!ok) return nullptr;
    return s->image();
}

namespace {

class PNGReader final : public ImageReader {
public:
    bool parse(const Data& data, bool final) override {
        data_ = &data;
        final_ = final;
        composer_.reset();
        return chunks_.read(data, final);
    }
    std::size_t frameCount() const override {
        if (!chunks_.headerRead) return 0;
        if (!chunks_.animated) return 1;
        std::size_t n = 0;
        while (n < chunks_.frames.size() && chunks_.frames[n].complete)
            ++n;
        return n;
    }
    Value containerProperties() const override {
        if (!chunks_.animated) return Value(Dictionary{});
        return imageLoopProperties(kPropertyPNGDictionary, chunks_.playCount);
    }
    Value frameProperties(std::size_t index) const override {
        if (!chunks_.animated)
            return imageFrameProperties(int(chunks_.width), int(chunks_.height), 1, nullptr, -1);
        return imageFrameProperties(int(chunks_.width), int(chunks_.height), 1,
                                    kPropertyPNGDictionary, chunks_.frames[index].delay());
    }
    std::shared_ptr<Image> decodeFrame(std::size_t index, int maxPixelSize) override {
        // A still stream (or its prefix) is decoded as it is, a long one shrunk as it decodes.
        if (!chunks_.animated) return decodePNGStream(*data_, final_, maxPixelSize);
        if (!composer_)
            composer_ = std::make_unique<FrameComposer>(int(chunks_.width), int(chunks_.height));
        return composer_->compose(
            index, [&](std::size_t i, Data& rgba, FrameComposer::Region& region) {
                const auto& f = chunks_.frames[i];
                auto image = decodePNGStream(chunks_.frameStream(*data_, i), true);
                if (!image || image->width() != int(f.width) || image->height() != int(f.height))
                    return false;
                rgba = image->rgbaPixels();
                region.x = int(f.x), region.y = int(f.y);
                region.width = int(f.width), region.height = int(f.height);
                region.blend = f.blend == 1;
                // The first frame's "previous" is the cleared canvas.
                int dispose = (i == 0 && f.dispose == 2) ? 1 : f.dispose;
                region.dispose = static_cast<FrameComposer::Dispose>(dispose);
                return true;
            });
    }

private:
    const Data* data_ = nullptr;
    bool final_ = true;
    PNGChunks chunks_;
    std::unique_ptr<FrameComposer> composer_;
};

} // namespace

std::unique_ptr<ImageReader> makePNGReader() {
    return std::make_unique<PNGReader>();
}

} // namespace qx
