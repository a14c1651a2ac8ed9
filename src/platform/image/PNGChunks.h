#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// The chunk layout of a PNG stream, animated chunks (acTL, fcTL, fdAT) included, read without
// decoding anything. Every chunk's length and CRC is checked; the animation is kept only when
// its sequence numbers run 0, 1, 2... without a gap and every frame rectangle lies inside the
// image, else the stream counts as a still PNG.
struct PNGChunks {
    struct Piece {
        std::size_t offset = 0, length = 0; // of the compressed data within the stream
    };
    struct Frame {
        std::uint32_t width = 0, height = 0, x = 0, y = 0;
        std::uint16_t delayNumerator = 0, delayDenominator = 0;
        std::uint8_t dispose = 0, blend = 0;
        bool fromIDAT = false;   // the default image is this frame
        bool complete = false;   // all its data has arrived
        std::vector<Piece> data; // IDAT data, or fdAT data after the sequence number
        double delay() const;
    };

    bool headerRead = false;
    std::uint32_t width = 0, height = 0;
    Data ihdr;                   // the 13 bytes of IHDR
    std::vector<Data> ancillary; // whole chunks before the image data to copy into frames
    std::vector<Piece> idat;     // the default image
    bool idatComplete = false;
    bool animated = false;
    std::uint32_t frameCount = 0, playCount = 0; // from acTL
    std::vector<Frame> frames;
    bool ended = false; // IEND seen
    std::string error;  // why the stream or its animation was refused

    // Reads the chunks of data (a prefix of the stream while it arrives). false when the
    // signature or the header is missing or broken.
    bool read(const Data& data, bool final);

    // A still PNG stream of one frame: the header with the frame's size, the copied chunks, the
    // frame's data as IDAT, and IEND.
    Data frameStream(const Data& data, std::size_t index) const;
    Data defaultImageStream(const Data& data) const;
};

// Appends one chunk (length, type, data, CRC) to out.
void appendPNGChunk(Data& out, const char type[4], const std::uint8_t* data, std::size_t length);

} // namespace qx
