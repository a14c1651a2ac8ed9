#pragma once
// Follows the framing of a chunked request body as the HTTP layer reads it, to bound the lines
// the layer would otherwise collect without limit: a chunk-size line (with its extensions), the
// line ending a chunk's data and the trailer lines. The layer's own cap counts decoded bytes
// only, so a size line that never ends grew the server by the size of what was sent.
#include <cstddef>
#include <string>

namespace qx::server {

class ChunkFraming {
public:
    explicit ChunkFraming(std::size_t maxLineBytes = 1024, int maxTrailerLines = 100)
        : maxLineBytes_(maxLineBytes), maxTrailerLines_(maxTrailerLines) {}

    // Takes bytes in the order the layer reads them; false once a line passes its bound (the
    // read then fails and the connection closes).
    bool feed(const char* data, std::size_t size);

private:
    enum class Part { SizeLine, Data, DataEnd, Trailer, Done };
    bool endOfLine();

    const std::size_t maxLineBytes_;
    const int maxTrailerLines_;
    Part part_ = Part::SizeLine;
    std::string line_; // the line read so far (at most maxLineBytes_)
    unsigned long long dataLeft_ = 0;
    int trailerLines_ = 0;
};

} // namespace qx::server
