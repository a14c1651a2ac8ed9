/*
 * Walks the chunks of a PNG or animated PNG, noting where the compressed pixel data lies, and then
 * builds standalone PNG streams for the default image or a single frame. The parse must come
 * first, because both builders use the header, ancillary chunks and pieces it collected. Pieces
 * are offsets into the input rather than copies, so the builders need the same bytes at the same
 * positions. An animation that breaks the rules is dropped, while the still image stays available.
 */
#include "platform/image/PNGChunks.h"

#include "platform/image/ImageReaders.h"

#include <zlib.h>

#include <cstring>

namespace qx {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFF;

// The bytes are widened before shifting, since a top byte of 0x80 or more would not fit a signed
// int after a shift by 24.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void put32(Data& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A chunk type has no terminating null, so exactly four bytes are compared. These chunks affect
// how samples turn into colours, so each rebuilt stream needs them.
bool copiedChunk(const char* type) {
    for (const char* t : {"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT"})
        if (std::memcmp(type, t, 4) == 0) return true;
    return false;
}

} // namespace

// The result is in seconds. A zero denominator counts as 100, so 5/0 gives 0.05.
double PNGChunks::Frame::delay() const {
    return double(delayNumerator) / (delayDenominator == 0 ? 100 : delayDenominator);
}

// The CRC covers the type and the body but not the length field, hence the start taken after the
// length is written. It is an index, not a pointer, because the inserts may reallocate. With
// length 0, data may be null.
void appendPNGChunk(Data& out, const char type[4], const std::uint8_t* data, std::size_t length) {
    put32(out, static_cast<std::uint32_t>(length));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(length + 4));
    put32(out, static_cast<std::uint32_t>(crc));
}

// Every call starts over, so data must be the whole prefix received so far. True does not promise
// a header: with only the signature present the loop never runs and headerRead stays false.
bool PNGChunks::read(const Data& data, bool final) {
    *this = PNGChunks();
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) {
        error = "not a PNG stream";
        return false;
    }
    std::size_t at = 8;
    std::uint32_t sequence = 0;
    bool animationOK = true, afterIDAT = false;
    // Keeps the first reason and lets the walk go on, so that the default image's data is still
    // collected.
    auto refuseAnimation = [&](const char* why) {
        if (animationOK) error = why;
        animationOK = false;
    };
    while (at + 8 <= data.size()) {
        std::uint32_t length = be32(data.data() + at);
        const char* type = reinterpret_cast<const char*>(data.data() + at + 4);
        if (length > kMaxChunk) {
            error = "chunk length out of range";
            break;
        }
        // The 12 bytes are length, type and CRC. A 13-byte IHDR at offset 8 therefore needs 33
        // bytes before it is read.
        if (at + 12 + std::size_t(length) > data.size()) break; // not all here yet
        const std::uint8_t* body = data.data() + at + 8;
        uLong crc = crc32(0, data.data() + at + 4, length + 4);
        // Damage after the header ends the walk but keeps the chunks already accepted.
        if (static_cast<std::uint32_t>(crc) != be32(body + length)) {
            error = "chunk CRC mismatch";
            if (!headerRead) return false;
            break;
        }
        bool isIDAT = std::memcmp(type, "IDAT", 4) == 0;
        if (!headerRead) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                error = "missing header";
                return false;
            }
            width = be32(body), height = be32(body + 4);
            if (!imageSizeAllowed(width, height)) {
                error = "image size out of range";
                return false;
            }
            ihdr.assign(body, body + 13);
            headerRead = true;
        } else if (isIDAT) {
            idat.push_back({at + 8, length});
            // The default image doubles as the first frame only when an fcTL came before it, so
            // its pieces are then recorded in both lists.
            if (!frames.empty() && !afterIDAT && frames.back().fromIDAT)
                frames.back().data.push_back({at + 8, length});
        } else if (std::memcmp(type, "acTL", 4) == 0 && length == 8 && idat.empty()) {
            animated = true;
            frameCount = be32(body), playCount = be32(body + 4);
            if (frameCount == 0) refuseAnimation("no frames");
        } else if (std::memcmp(type, "fcTL", 4) == 0 && length == 26) {
            // fcTL and fdAT share one counter starting at 0, for example fcTL 0, fcTL 1, fdAT 2.
            if (be32(body) != sequence++) refuseAnimation("sequence number out of order");
            Frame f;
            f.width = be32(body + 4), f.height = be32(body + 8);
            f.x = be32(body + 12), f.y = be32(body + 16);
            f.delayNumerator = be16(body + 20), f.delayDenominator = be16(body + 22);
            f.dispose = body[24], f.blend = body[25];
            // The offsets are checked before the subtractions, which are unsigned and would wrap.
            // In an image 100 wide, a frame at x 60 may be at most 40 wide.
            if (f.width == 0 || f.height == 0 || f.x > width || f.y > height ||
                f.width > width - f.x || f.height > height - f.y || f.dispose > 2 || f.blend > 1)
                refuseAnimation("frame rectangle outside the image");
            f.fromIDAT = idat.empty();
            // A frame has no end marker of its own; the next fcTL closes it.
            if (!frames.empty()) frames.back().complete = true;
            frames.push_back(f);
        } else if (std::memcmp(type, "fdAT", 4) == 0) {
            if (length < 4 || be32(body) != sequence++)
                refuseAnimation("sequence number out of order");
            else if (frames.empty() || frames.back().fromIDAT)
                refuseAnimation("frame data without control");
            else
                frames.back().data.push_back({at + 12, length - 4});
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
            at += 12 + length;
            break;
        } else if (idat.empty() && copiedChunk(type)) {
            // Copied whole, with length and CRC, so that the builders can insert the bytes
            // unchanged.
            ancillary.emplace_back(data.begin() + at, data.begin() + at + 12 + length);
        }
        // The first other chunk after an IDAT closes the run. IEND leaves the loop before reaching
        // this line, so that case is settled below.
        if (!idat.empty() && !isIDAT) afterIDAT = true;
        if (afterIDAT) idatComplete = true;
        at += 12 + length;
    }
    // Once no more bytes can come, the last open frame and the IDAT run count as finished.
    if (ended || final) {
        idatComplete = !idat.empty();
        if (!frames.empty()) frames.back().complete = true;
    }
    if (animated && frames.size() > frameCount) refuseAnimation("more frames than announced");
    // Fewer frames than announced is normal while data is arriving: two of three are kept until
    // the stream ends, then refused.
    if (animated && (ended || final) && frames.size() != frameCount)
        refuseAnimation("frame count differs from the announced one");
    if (!animated || !animationOK) {
        animated = false;
        frames.clear();
    }
    // A frame that is complete needs data; one without any is broken.
    for (auto& f : frames)
        if (f.complete && f.data.empty()) f.complete = false;
    return true;
}

Data PNGChunks::defaultImageStream(const Data& data) const {
    Frame f;
    f.width = width, f.height = height;
    f.data = idat;
    Data out(kSignature, kSignature + 8);
    Data header = ihdr;
    appendPNGChunk(out, "IHDR", header.data(), header.size());
    for (auto& chunk : ancillary)
        out.insert(out.end(), chunk.begin(), chunk.end());
    for (auto& piece : idat)
        appendPNGChunk(out, "IDAT", data.data() + piece.offset, piece.length);
    // While more IDAT data may follow, the stream is left without its end chunk.
    if (idatComplete) appendPNGChunk(out, "IEND", nullptr, 0);
    return out;
}

// The stream holds just the frame's own rectangle; its position, disposal and blending are not in
// it. An index out of range gives empty data.
Data PNGChunks::frameStream(const Data& data, std::size_t index) const {
    if (index >= frames.size()) return {};
    const Frame& f = frames[index];
    Data out(kSignature, kSignature + 8);
    Data header = ihdr;
    // Replaces the size in a copy of the header, high byte first, and leaves bit depth and colour
    // type alone. A width of 300 becomes 00 00 01 2C.
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(f.width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(f.height >> (24 - 8 * i));
    }
    appendPNGChunk(out, "IHDR", header.data(), header.size());
    for (auto& chunk : ancillary)
        out.insert(out.end(), chunk.begin(), chunk.end());
    // The fdAT pieces already exclude their sequence numbers, so wrapping them as IDAT with a new
    // CRC yields ordinary image data.
    for (auto& piece : f.data)
        appendPNGChunk(out, "IDAT", data.data() + piece.offset, piece.length);
    appendPNGChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace qx
