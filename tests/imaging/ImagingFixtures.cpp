/*
 * Builds image files in memory by driving the codec libraries, or by writing chunks and blocks
 * byte by byte, and decodes some formats back to pixels. Pixels travel as tightly packed, top-down
 * RGBA, four bytes each, and a finished file comes back as one byte buffer. Libraries that emit
 * output piecemeal append to that buffer through small callbacks; the others hand over their own
 * allocation, which is copied and then released. Apart from a constant palette nothing is shared
 * between calls, so each function stands alone. Within one, the order of library calls matters,
 * because headers, metadata and pixels are written as they are supplied.
 */
#include "ImagingFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace imaging_fixtures {

// Computes each pixel from its position and the seed, keeping the low eight bits, so equal
// arguments give equal bytes. With seed 3, pixel (1, 0) has red 37 + 33 = 70, green 87 and blue 19
// + 3 = 22.
Data pattern(int w, int h, int seed, bool withAlpha) {
    Data out(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 37 + seed * 11);
            p[1] = std::uint8_t(y * 53 + seed * 29);
            p[2] = std::uint8_t((x ^ y) * 19 + seed);
            // The remainder is taken before the subtraction, so alpha stays within 0 to 255. It
            // falls by 7 per diagonal and wraps: x + y = 36 gives 3, 37 gives 252, and 73 is the
            // first to give 0, a fully transparent pixel.
            p[3] = withAlpha ? std::uint8_t(255 - (x + y) * 7 % 256) : 255;
        }
    return out;
}

namespace {
// libpng calls this repeatedly with pieces of the file, so it must append; the I/O pointer is the
// buffer registered by pngFile.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Data*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
} // namespace

Data pngFile(int w, int h, const Data& rgba, bool interlaced) {
    Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngWrite, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng gets a pointer to every row at once because an Adam7 image is written in several
    // passes over the same rows; png_write_image runs those passes itself. The pointers refer into
    // rgba, which must hold w * h * 4 bytes.
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(rgba.data() + std::size_t(y) * w * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {
// Appends the most significant byte first, the order PNG requires: 300 becomes 0, 0, 1, 44.
void put32(Data& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        d.push_back(std::uint8_t(v >> s));
}
// Frames a body as a PNG chunk: length, four-letter type, body, CRC. The length counts the body
// alone, while the CRC covers type and body but not the length.
void chunk(Data& out, const char* type, const Data& body) {
    put32(out, std::uint32_t(body.size()));
    // Kept as an offset, not a pointer, since the inserts below may reallocate the buffer.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, std::uint32_t(crc32(0, out.data() + start, uInt(body.size() + 4))));
}
// Produces the zlib stream of an 8-bit RGBA image, ready to be the content of an IDAT or, after a
// sequence number, an fdAT chunk.
Data deflateRows(int w, int h, const Data& rgba) {
    Data raw;
    for (int y = 0; y < h; ++y) {
        // Every PNG row starts with a filter type byte; 0 means the row is stored unfiltered. A 1
        // x 1 image is therefore 5 bytes before compression.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y) * w * 4,
                   rgba.begin() + std::ptrdiff_t(y + 1) * w * 4);
    }
    // size goes in as the capacity, the worst case for this input, and compress replaces it with
    // the real length, to which the buffer is then cut.
    uLongf size = compressBound(uLong(raw.size()));
    Data out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}
} // namespace

// Each frame is a full-canvas fcTL followed by its pixels. The first frame's pixels are the
// ordinary IDAT, so a reader that ignores animation chunks still shows it.
Data apngFile(int w, int h, const std::vector<APNGFrame>& frames, std::uint32_t plays) {
    Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Data ihdr;
    put32(ihdr, std::uint32_t(w));
    put32(ihdr, std::uint32_t(h));
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing; deflateRows produces rows of exactly this layout.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    Data actl;
    put32(actl, std::uint32_t(frames.size()));
    // A play count of 0 means the animation repeats forever.
    put32(actl, plays);
    chunk(out, "acTL", actl);
    // One counter serves fcTL and fdAT chunks together, and IDAT takes no number. Three frames
    // give fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4; a gap or repeat would make the file
    // invalid.
    std::uint32_t seq = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Data fctl;
        put32(fctl, seq++);
        put32(fctl, std::uint32_t(w));
        put32(fctl, std::uint32_t(h));
        put32(fctl, 0);
        put32(fctl, 0);
        fctl.push_back(std::uint8_t(frames[i].delayNum >> 8));
        fctl.push_back(std::uint8_t(frames[i].delayNum));
        fctl.push_back(std::uint8_t(frames[i].delayDen >> 8));
        fctl.push_back(std::uint8_t(frames[i].delayDen));
        // Disposal 0 leaves the canvas as it is, and blend 0 overwrites pixels, alpha included,
        // instead of compositing them.
        fctl.push_back(0);
        fctl.push_back(0);
        chunk(out, "fcTL", fctl);
        Data z = deflateRows(w, h, frames[i].rgba);
        if (i == 0) {
            chunk(out, "IDAT", z);
        } else {
            Data fdat;
            put32(fdat, seq++);
            fdat.insert(fdat.end(), z.begin(), z.end());
            chunk(out, "fdAT", fdat);
        }
    }
    chunk(out, "IEND", {});
    return out;
}

Data tinyFramesAPNG(int side, int frames) {
    Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Data ihdr;
    put32(ihdr, std::uint32_t(side));
    put32(ihdr, std::uint32_t(side));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    Data actl;
    put32(actl, std::uint32_t(frames));
    put32(actl, 0);
    chunk(out, "acTL", actl);
    // Compressed once and reused by every frame, so the cost of building the file hardly depends
    // on the pixel work.
    const Data pixel = deflateRows(1, 1, {0, 0, 0, 0xFF});
    std::uint32_t seq = 0;
    for (int i = 0; i < frames; ++i) {
        Data fctl;
        put32(fctl, seq++);
        put32(fctl, 1);
        put32(fctl, 1);
        // Moves the pixel along the top row and wraps at the right edge: with side 4, frame 5
        // lands at x = 1. side must be positive whenever there are frames.
        put32(fctl, std::uint32_t(i % side));
        put32(fctl, 0);
        fctl.insert(fctl.end(), {0, 10, 0, 100, 0, 0}); // 0.1 s, no disposal, replace
        chunk(out, "fcTL", fctl);
        if (i == 0) {
            chunk(out, "IDAT", pixel);
            continue;
        }
        Data fdat;
        put32(fdat, seq++);
        fdat.insert(fdat.end(), pixel.begin(), pixel.end());
        chunk(out, "fdAT", fdat);
    }
    chunk(out, "IEND", {});
    return out;
}

Data jpegFile(int w, int h, const Data& rgba, int quality, bool progressive, int exifOrientation) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager has to be in place before the compressor is created, since creation can
    // already report errors. The standard one prints a message and exits the process on a fatal
    // error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and grow it with malloc; ownership passes
    // to this function, which frees it after copying.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // The defaults are derived from the input colour space, so that must be set first; quality and
    // progressive mode then adjust the defaults and would be overwritten if set earlier. Alpha is
    // not stored.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers must go after the start of compression and before the first scanline. Orientation 0
    // writes no EXIF at all. The value is a 16-bit number at the front of a four-byte field, so 6
    // is stored as 0, 6, 0, 0.
    if (exifOrientation) {
        // A minimal big-endian TIFF header with one IFD entry: Orientation.
        std::uint8_t exif[] = {
            'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
            8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, std::uint8_t(exifOrientation),
            0,   0,   0,   0,    0,    0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // libjpeg advances next_scanline as it accepts rows, so it serves as both loop counter and row
    // index.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgba.data() + std::size_t(info.next_scanline) * w * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Data out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

const std::uint8_t kGIFPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 10}};

namespace {
// giflib takes any return value other than n as a failed write.
int gifWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* out = static_cast<Data*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}
} // namespace

Data gifFile(int w, int h, const std::vector<GIFFrame>& frames, int loops) {
    Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    GifColorType colors[4];
    for (int i = 0; i < 4; ++i)
        colors[i] = {kGIFPalette[i][0], kGIFPalette[i][1], kGIFPalette[i][2]};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Chosen before the screen descriptor, because that call writes the version signature; the
    // extensions used below belong to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    // The loop count is a 16-bit little-endian number, so 300 is stored as 44, 1; 0 repeats
    // forever. It sits before the first frame, where readers look for it.
    if (loops >= 0) {
        GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        GifByteType loop[] = {1, GifByteType(loops & 0xFF), GifByteType(loops >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, app);
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& f : frames) {
        // The control extension applies to the image that follows it, so it must precede the image
        // descriptor.
        if (f.delay >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + std::size_t(y) * w), w);
    }
    // Closing writes the trailer and releases the encoder, so out is complete only from here. The
    // colour map is freed separately because giflib works with its own copy.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// Uses libwebp's default lossless settings, which may change the colour of fully transparent
// pixels; others come back exactly. A failed encode yields zero bytes and so an empty result.
Data webpLossless(int w, int h, const Data& rgba) {
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    Data d(out, out + n);
    WebPFree(out);
    return d;
}

Data webpLossy(int w, int h, const Data& rgba) {
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80, &out);
    Data d(out, out + n);
    WebPFree(out);
    return d;
}

namespace {
void put16le(Data& d, int v) {
    d.push_back(std::uint8_t(v & 0xFF));
    d.push_back(std::uint8_t(v >> 8));
}
} // namespace

// Writes the blocks directly, 23 bytes a frame: 8 of control extension, 10 of image descriptor and
// 5 of pixel data.
Data tinyFramesGIF(int side, int frames) {
    Data d = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(d, side);
    put16le(d, side);
    d.insert(d.end(), {0x80, 0, 0});                // a global table of two colours
    d.insert(d.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF}); // black, white
    for (int i = 0; i < frames; ++i) {
        d.insert(d.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0}); // 0.1 s, no transparency
        d.push_back(0x2C);
        put16le(d, i % side);
        put16le(d, 0);
        put16le(d, 1);
        put16le(d, 1);
        d.push_back(0);
        // LZW of one pixel of colour 0: minimum code size 2, clear, 0, end.
        d.insert(d.end(), {2, 2, 0x44, 1, 0});
    }
    d.push_back(0x3B);
    return d;
}

Data tinyFramesWebP(int side, int frames) {
    const Data pixel = webpLossless(1, 1, {0, 0, 0, 0xFF});
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetCanvasSize(mux, side, side);
    WebPMuxAnimParams params{0xFFFFFFFF, 0};
    WebPMuxSetAnimationParams(mux, &params);
    for (int i = 0; i < frames; ++i) {
        WebPMuxFrameInfo frame{};
        frame.bitstream = {pixel.data(), pixel.size()};
        // WebP can only place frames at even positions, hence steps of two: with side 4 the frames
        // alternate between x = 0 and x = 2.
        frame.x_offset = (2 * i) % side; // offsets are stored halved
        frame.id = WEBP_CHUNK_ANMF;
        frame.duration = 100;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        // The last argument makes the mux copy the bitstream instead of referring to pixel.
        WebPMuxPushFrame(mux, &frame, 1);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxError error = WebPMuxAssemble(mux, &assembled);
    Data out =
        error == WEBP_MUX_OK ? Data(assembled.bytes, assembled.bytes + assembled.size) : Data();
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

Data webpAnimated(int w, int h, const std::vector<Data>& frames, int durationMs, int loops) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loops;
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int t = 0;
    for (const auto& f : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Must be set before the import, which fills either ARGB or YUV storage depending on it;
        // lossless encoding works from ARGB.
        pic.use_argb = 1;
        pic.width = w, pic.height = h;
        WebPPictureImportRGBA(&pic, f.data(), w * 4);
        WebPAnimEncoderAdd(enc, &pic, t, &config);
        WebPPictureFree(&pic);
        t += durationMs;
    }
    // Frames are given by start time, so this empty one marks where the last frame ends. Three
    // frames of 100 ms start at 0, 100 and 200 and end at 300.
    WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    Data out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

namespace {
// An in-memory file for libtiff: the bytes and the current position, shared by the callbacks
// below. The position may lie past the end after a seek.
struct Buf {
    Data d;
    toff_t at = 0;
};
// Reads at most what is left: at position 8 of 10 bytes, a request for 4 returns 2. The inner
// minimum keeps the unsigned subtraction from wrapping when the position is past the end, giving
// 0.
tsize_t tr(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<Buf*>(h);
    std::size_t k = std::min<std::size_t>(std::size_t(n),
                                          m->d.size() - std::min<std::size_t>(m->at, m->d.size()));
    std::memcpy(b, m->d.data() + m->at, k);
    m->at += k;
    return tsize_t(k);
}
// Overwrites in place and grows only when the write passes the end, since libtiff seeks back to
// fill in offsets it wrote earlier. With 100 bytes, writing 4 at position 4 keeps the size; at 98
// it becomes 102.
tsize_t tw(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<Buf*>(h);
    if (m->at + std::size_t(n) > m->d.size()) m->d.resize(m->at + std::size_t(n));
    std::memcpy(m->d.data() + m->at, b, std::size_t(n));
    m->at += std::size_t(n);
    return n;
}
// The offset is unsigned, so a negative one arrives wrapped and the addition wraps it back: -4
// from the end of 10 bytes gives 6.
toff_t ts(thandle_t h, toff_t o, int wh) {
    auto* m = static_cast<Buf*>(h);
    m->at = (wh == SEEK_SET ? 0 : wh == SEEK_CUR ? m->at : m->d.size()) + o;
    return m->at;
}
// Nothing to close: the buffer belongs to tiffFile, which reads it after libtiff is done.
int tc(thandle_t) {
    return 0;
}
toff_t tz(thandle_t h) {
    return static_cast<Buf*>(h)->d.size();
}
} // namespace

Data tiffFile(int w, int h, const Data& rgba) {
    Buf buf;
    TIFF* t = TIFFClientOpen("fixture", "w", &buf, tr, tw, ts, tc, tz, nullptr, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Splits the image into strips of four rows, so a height of 10 gives strips of 4, 4 and 2.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // Holds one row of RGB; alpha is dropped without blending the colours.
    Data row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                row[std::size_t(x) * 3 + k] = rgba[(std::size_t(y) * w + x) * 4 + k];
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    // Closing flushes the pending strip and writes the directory, so the buffer must not be taken
    // before this.
    TIFFClose(t);
    return buf.d;
}

namespace {
heif_error heifWrite(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Data*>(user);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}
} // namespace

Data heicFile(int w, int h, const Data& rgba) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    // libheif may pad its rows, so the stride can exceed w * 4 and rows are copied one at a time.
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        std::memcpy(p + std::size_t(y) * stride, rgba.data() + std::size_t(y) * w * 4,
                    std::size_t(w) * 4);
    heif_encoder_set_lossy_quality(enc, 80);
    // The encoded image is kept in the context, and the first one added becomes the primary image,
    // the one libheifDecode asks for.
    heif_context_encode_image(ctx, img, enc, nullptr, nullptr);
    Data out;
    heif_writer writer{1, heifWrite};
    heif_context_write(ctx, &writer, &out);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

Data libjpegDecode(const Data& jpeg, int& w, int& h) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // Set between reading the header, which picks a default output space, and starting
    // decompression, which fixes it. JPEG has no alpha, so libjpeg-turbo fills it with 255. An
    // EXIF orientation is not applied to the pixels.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    w = int(info.output_width), h = int(info.output_height);
    Data out(std::size_t(w) * h * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + std::size_t(info.output_scanline) * w * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// w and h are filled by the decoder before they are used to size the copy; the decoder's own
// buffer is then released with WebPFree.
Data libwebpDecode(const Data& webp, int& w, int& h) {
    std::uint8_t* p = WebPDecodeRGBA(webp.data(), webp.size(), &w, &h);
    Data out(p, p + std::size_t(w) * h * 4);
    WebPFree(p);
    return out;
}

Data libheifDecode(const Data& heic, int& w, int& h) {
    heif_context* ctx = heif_context_alloc();
    // The context refers to the caller's bytes, so heic must stay unchanged until the context is
    // freed at the end.
    heif_context_read_from_memory_without_copy(ctx, heic.data(), heic.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_image* img = nullptr;
    heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    int stride = 0;
    const std::uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    w = heif_image_get_width(img, heif_channel_interleaved);
    h = heif_image_get_height(img, heif_channel_interleaved);
    // The result is tightly packed while the decoded plane may have padded rows, so each row is
    // copied without its padding.
    Data out(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + std::size_t(y) * w * 4, p + std::size_t(y) * stride,
                    std::size_t(w) * 4);
    heif_image_release(img);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

} // namespace imaging_fixtures
