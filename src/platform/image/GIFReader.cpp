/*
 * Turns GIF data into frames in two stages. Parsing walks the file once with giflib and keeps, for
 * each whole frame, its colour indices, its colour table and its control values. Decoding later
 * maps those indices to RGBA on request and passes them to a FrameComposer sized to the canvas.
 * The kept frames own their bytes, so the source data is needed only while parsing. A parse has to
 * come before decoding, and it drops the composer left from a former parse.
 */
#include "platform/image/ImageReaders.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qx {
namespace {

// Above this many bytes of frame indices the remaining frames are not read.
constexpr std::uint64_t kMaxRasterBytes = 1ull << 30;

struct GIFFrame {
    int x = 0, y = 0, width = 0, height = 0;
    // One byte per pixel with rows in display order: interlaced rows are put in their places while
    // reading.
    Data indices;
    // The frame's own colour table, or the file's global one shared by every frame without
    // one: a copy per frame would cost up to 768 bytes for each 23-byte frame of a file.
    std::shared_ptr<const std::vector<GifColorType>> colors;
    // giflib's NO_TRANSPARENT_COLOR is -1, which no index byte (0 to 255) can equal, so by default
    // no pixel matches it.
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    double delay = -1; // none without a graphic control extension
};

// Lives on parse's stack, so the giflib handle that points to it must be closed before parse
// returns. The position never passes the end of the data.
struct Reading {
    const Data* data;
    std::size_t at = 0;
};

// Near the end of the data it hands over what is left: with 10 bytes remaining, a request for 255
// gets 10 and the next one gets 0. giflib takes a short read as an error, which ends the reading.
int readBytes(GifFileType* gif, GifByteType* out, int wanted) {
    auto* r = static_cast<Reading*>(gif->UserData);
    std::size_t n =
        std::min<std::size_t>(std::size_t(std::max(wanted, 0)), r->data->size() - r->at);
    if (n > 0) std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
    return int(n);
}

class GIFReader final : public ImageReader {
public:
    // Succeeds once the header is readable and the canvas size is allowed. Damage further on costs
    // the broken frame and those after it, so true can come with a frame count of 0.
    bool parse(const Data& data, bool) override {
        frames_.clear();
        composer_.reset();
        hasLoop_ = false;
        Reading reading{&data};
        int error = 0;
        GifFileType* gif = DGifOpen(&reading, readBytes, &error);
        if (!gif) return false;
        width_ = gif->SWidth, height_ = gif->SHeight;
        if (!imageSizeAllowed(std::uint64_t(std::max(width_, 0)),
                              std::uint64_t(std::max(height_, 0)))) {
            DGifCloseFile(gif, &error);
            return false;
        }
        readRecords(gif);
        DGifCloseFile(gif, &error);
        return true;
    }
    std::size_t frameCount() const override { return frames_.size(); }
    Value containerProperties() const override {
        return hasLoop_ ? imageLoopProperties(kPropertyGIFDictionary, loopCount_)
                        : Value(Dictionary{});
    }
    Value frameProperties(std::size_t index) const override {
        return imageFrameProperties(width_, height_, 1, kPropertyGIFDictionary,
                                    frames_[index].delay);
    }
    // The composer is made on the first request and kept for later ones. The callback must use the
    // index i it is handed, not the requested index.
    std::shared_ptr<Image> decodeFrame(std::size_t index, int) override {
        if (!composer_) composer_ = std::make_unique<FrameComposer>(width_, height_);
        return composer_->compose(index, [&](std::size_t i, Data& rgba, FrameComposer::Region& r) {
            const GIFFrame& f = frames_[i];
            // Every pixel is written (transparent or unmapped ones as 0), so the buffer is not
            // cleared first.
            rgba.resize(static_cast<std::size_t>(f.width) * f.height * 4);
            // Stands in when the file has neither a local nor a global table: every index is then
            // out of range and the whole frame comes out transparent.
            static const std::vector<GifColorType> none;
            const std::vector<GifColorType>& colors = f.colors ? *f.colors : none;
            std::uint8_t* out = rgba.data();
            for (std::uint8_t c : f.indices) {
                if (c == f.transparent || c >= colors.size()) {
                    std::fill_n(out, 4, 0);
                } else {
                    const GifColorType& color = colors[c];
                    out[0] = color.Red, out[1] = color.Green, out[2] = color.Blue, out[3] = 0xFF;
                }
                out += 4;
            }
            r.x = f.x, r.y = f.y, r.width = f.width, r.height = f.height;
            r.blend = f.transparent != NO_TRANSPARENT_COLOR;
            // Any other disposal value, reserved ones included, leaves the frame in place.
            r.dispose = f.disposal == DISPOSE_BACKGROUND ? FrameComposer::kDisposeBackground
                        : f.disposal == DISPOSE_PREVIOUS ? FrameComposer::kDisposePrevious
                                                         : FrameComposer::kDisposeNone;
            return true;
        });
    }

private:
    // Reads frames until the data ends or breaks; only whole frames are kept.
    void readRecords(GifFileType* gif) {
        // A graphic control extension describes the next image only, so its values are carried
        // from one record to the next and dropped once a frame has taken them.
        GraphicsControlBlock gcb{};
        bool haveGCB = false;
        std::uint64_t rasterBytes = 0;
        auto globalColors = colorTable(gif->SColorMap);
        GifRecordType type;
        while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return;
                bool netscape = false;
                // The first byte of a giflib extension block is its length and the payload starts
                // at ext[1]; checking the length first keeps the reads below within the block.
                if (ext && code == GRAPHICS_EXT_FUNC_CODE && ext[0] == 4) {
                    haveGCB = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
                } else if (ext && code == APPLICATION_EXT_FUNC_CODE && ext[0] == 11) {
                    netscape = std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 ||
                               std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0;
                }
                // All sub-blocks have to be consumed, even of extensions of no interest, before
                // the next record type can be read. giflib sets ext to null after the last one.
                while (ext) {
                    if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return;
                    // The loop count follows the sub-block's id 1 in little-endian order: bytes 2C
                    // 01 give 44 + 256 = 300. A length of at least 3 ensures that ext[3] belongs
                    // to the block.
                    if (netscape && ext && ext[0] >= 3 && ext[1] == 1) {
                        hasLoop_ = true;
                        loopCount_ = ext[2] | (ext[3] << 8);
                    }
                }
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif) != GIF_OK) return;
                const GifImageDesc& desc = gif->Image;
                if (!imageSizeAllowed(std::uint64_t(std::max(desc.Width, 0)),
                                      std::uint64_t(std::max(desc.Height, 0))))
                    return;
                // Added up and tested before the frame's buffer is allocated. With frames of 1000
                // x 1000, 1073 fit under the limit of 1,073,741,824 bytes and the 1074th ends the
                // reading.
                rasterBytes += std::uint64_t(desc.Width) * desc.Height;
                if (rasterBytes > kMaxRasterBytes) return;
                GIFFrame f;
                f.x = desc.Left, f.y = desc.Top, f.width = desc.Width, f.height = desc.Height;
                f.colors = desc.ColorMap ? colorTable(desc.ColorMap) : globalColors;
                if (haveGCB) {
                    f.transparent = gcb.TransparentColor;
                    f.disposal = gcb.DisposalMode;
                    f.delay = gcb.DelayTime / 100.0;
                }
                haveGCB = false;
                f.indices.resize(static_cast<std::size_t>(f.width) * f.height);
                // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4,
                // then 2, 6, then 1, 3, 5, 7, 9, and each is written straight to its final row.
                static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
                int passes = desc.Interlace ? 4 : 1;
                for (int pass = 0; pass < passes; ++pass)
                    for (int y = desc.Interlace ? start[pass] : 0; y < f.height;
                         y += desc.Interlace ? step[pass] : 1)
                        if (DGifGetLine(gif, f.indices.data() + std::size_t(y) * f.width,
                                        f.width) != GIF_OK)
                            return;
                frames_.push_back(std::move(f));
                forgetSavedImages(gif);
            }
        }
    }

    // Copies the colours because giflib frees its own maps, while the frames are used after the
    // file is closed.
    static std::shared_ptr<const std::vector<GifColorType>> colorTable(const ColorMapObject* map) {
        if (!map) return nullptr;
        return std::make_shared<const std::vector<GifColorType>>(map->Colors,
                                                                 map->Colors + map->ColorCount);
    }

    // giflib keeps a record of every image description read, growing its array by one each
    // time: thousands of frames cost a quadratic amount of copying. The frames are ours once
    // read, so its records are dropped as they come (its close frees the array itself).
    static void forgetSavedImages(GifFileType* gif) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            SavedImage& saved = gif->SavedImages[i];
            if (saved.ImageDesc.ColorMap) GifFreeMapObject(saved.ImageDesc.ColorMap);
            saved.ImageDesc.ColorMap = nullptr;
            GifFreeExtensions(&saved.ExtensionBlockCount, &saved.ExtensionBlocks);
            std::free(saved.RasterBits);
            saved.RasterBits = nullptr;
        }
        // giflib stores the next description at this index, so with the count back at 0 it reuses
        // the first slot instead of growing the array.
        gif->ImageCount = 0;
    }

    int width_ = 0, height_ = 0;
    std::vector<GIFFrame> frames_;
    // Tells a file without a loop extension from one whose loop count is 0.
    bool hasLoop_ = false;
    std::uint64_t loopCount_ = 0;
    std::unique_ptr<FrameComposer> composer_;
};

} // namespace

std::unique_ptr<ImageReader> makeGIFReader() {
    return std::make_unique<GIFReader>();
}

} // namespace qx
