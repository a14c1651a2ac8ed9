/*
 * Finds the format of a block of image bytes, attaches a matching reader and answers questions
 * about its frames. attach does the joining: it sniffs the bytes, falls back on the hint, and
 * keeps the reader once its parse succeeds. The create functions for complete data attach at once
 * and fail as a whole, while an incremental source attaches on a later updateData. count() returns
 * 0 without a parsed reader, so the index checks built on it also guard against a missing reader.
 */
#include "platform/image/ImageSource.h"

#include "platform/image/ImageReaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx {

const std::vector<std::string>& ImageSource::readableTypes() {
    // Lives for the process: a decode on a detached worker thread may ask during exit.
    static const auto* types = new std::vector<std::string>{
        kTypeJPEG, kTypePNG, kTypeGIF, kTypeTIFF, kTypeWebP, kTypeHEIC, kTypeHEIF, kTypeHEICS};
    return *types;
}

std::unique_ptr<ImageReader> ImageSource::readerForType(const std::string& type) {
    if (type == kTypePNG) return makePNGReader();
    if (type == kTypeJPEG) return makeJPEGReader();
    if (type == kTypeGIF) return makeGIFReader();
    if (type == kTypeWebP) return makeWebPReader();
    if (type == kTypeTIFF) return makeTIFFReader();
    if (type == kTypeHEIC || type == kTypeHEIF || type == kTypeHEICS) return makeHEIFReader();
    return nullptr;
}

std::string ImageSource::sniffType(const Data& d) {
    // The length is checked before comparing, so data shorter than a signature simply does not
    // match.
    auto starts = [&](std::size_t at, const char* text) {
        std::size_t n = std::strlen(text);
        return d.size() >= at + n && std::memcmp(d.data() + at, text, n) == 0;
    };
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kTypeJPEG;
    if (starts(0, "\x89PNG\r\n\x1a\n")) return kTypePNG;
    if (starts(0, "GIF87a") || starts(0, "GIF89a")) return kTypeGIF;
    // TIFF opens with II or MM for its byte order, then 42 as a 16-bit number, which falls in byte
    // 2 for little-endian and byte 3 for big-endian.
    if (d.size() >= 4 && d[0] == d[1] && (d[0] == 'I' || d[0] == 'M') && (d[2] == 42 || d[3] == 42))
        return kTypeTIFF;
    if (starts(0, "RIFF") && starts(8, "WEBP")) return kTypeWebP;
    // The file starts with a box whose first four bytes are its size, so the box type sits at 4
    // and the major brand at 8. An unlisted brand gives an empty type, which leaves the choice to
    // the hint.
    if (starts(4, "ftyp")) {
        for (const char* brand : {"heic", "heix", "hevc", "hevx"})
            if (starts(8, brand)) return kTypeHEIC;
        for (const char* brand : {"mif1", "msf1"})
            if (starts(8, brand)) return kTypeHEIF;
    }
    return {};
}

std::unique_ptr<ImageSource> ImageSource::create(const Data& data, const std::string& typeHint) {
    std::unique_ptr<ImageSource> source(new ImageSource());
    source->data_ = data;
    source->final_ = true;
    if (!source->attach(typeHint)) return nullptr;
    return source;
}

std::unique_ptr<ImageSource> ImageSource::createWithoutCopy(const Data& data,
                                                            const std::string& typeHint) {
    std::unique_ptr<ImageSource> source(new ImageSource());
    // Keeps the address of the caller's data, which must therefore stay alive and in place as long
    // as the source reads from it.
    source->view_ = &data;
    source->final_ = true;
    if (!source->attach(typeHint)) return nullptr;
    return source;
}

// Has no reader yet, so it reports no frames until updateData brings enough bytes to attach.
std::unique_ptr<ImageSource> ImageSource::createIncremental(const std::string& typeHint) {
    std::unique_ptr<ImageSource> source(new ImageSource());
    source->hint_ = typeHint;
    return source;
}

bool ImageSource::attach(const std::string& typeHint) {
    // The bytes decide; a hint only helps when they announce nothing.
    std::string sniffed = sniffType(*view_);
    std::string type = sniffed.empty() ? typeHint : sniffed;
    auto reader = readerForType(type);
    if (!reader) return false;
    // The members below are set after this point, so a failed try leaves no half-attached reader
    // and the next updateData can try again with a fresh one.
    if (!reader->parse(*view_, final_)) return false;
    type_ = type;
    reader_ = std::move(reader);
    parsed_ = true;
    return true;
}

void ImageSource::updateData(const Data& data, bool final) {
    // The new data replaces the old rather than being appended, so callers pass everything
    // received so far.
    data_ = data;
    view_ = &data_;
    final_ = final;
    if (!reader_) {
        attach(hint_);
        return;
    }
    // If this parse fails, the reader and type stay but count() drops to 0, until a later update
    // parses again.
    parsed_ = reader_->parse(*view_, final_);
}

std::size_t ImageSource::count() const {
    return reader_ && parsed_ ? reader_->frameCount() : 0;
}

Value ImageSource::properties() const {
    return reader_ && parsed_ ? reader_->containerProperties() : Value();
}

Value ImageSource::propertiesAtIndex(std::size_t index) const {
    if (index >= count()) return Value();
    return reader_->frameProperties(index);
}

std::shared_ptr<Image> ImageSource::createImageAtIndex(std::size_t index) {
    if (index >= count()) return nullptr;
    auto image = reader_->decodeFrame(index, 0);
    if (image) image->setTypeIdentifier(type_);
    return image;
}

std::shared_ptr<Image> ImageSource::createThumbnailAtIndex(std::size_t index, int maxPixelSize,
                                                           bool withTransform) {
    if (index >= count() || maxPixelSize <= 0) return nullptr;
    auto image = reader_->decodeFrame(index, maxPixelSize);
    if (!image) return nullptr;
    if (withTransform) {
        // A missing orientation counts as 1, which needs no turning.
        int orientation =
            static_cast<int>(propertiesAtIndex(index)[kPropertyOrientation].int64Or(1));
        if (orientation > 1) image = image->oriented(orientation);
    }
    // Measured after decoding and turning, since either may have changed the size. If the reader
    // returned 500 x 375 for a limit of 200, f is 0.4 and the result is 200 x 150; an image
    // already within the limit is left alone.
    PixelSize size = thumbnailPixelSize(image->width(), image->height(), maxPixelSize);
    if (size.width != image->width() || size.height != image->height()) {
        image = image->resampled(size.width, size.height);
        if (!image) return nullptr;
    }
    // Set last, because turning or resampling may have replaced the decoded image with a new one.
    image->setTypeIdentifier(type_);
    return image;
}

} // namespace qx
