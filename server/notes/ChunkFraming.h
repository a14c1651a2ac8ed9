#pragma once
// Follows the framing of a chunked request body as the HTTP layer reads it, and holds it to the
// grammar of HTTP/1.1 to the letter: a chunk-size line is hex digits, then optional extensions
// (";name" or ";name=value", value a token or a quoted string, blanks around ";" and "="), then
// CR LF; a chunk's data is followed by CR LF; after the last chunk come trailer fields
// ("name: value" CR LF) and an empty line. Anything else breaks the read, and the connection
// closes: the layer itself would take "+3", "0x3", " 3", "3zz" or a bare LF as sizes, and end a
// body early at a data end that is not CR LF, leaving the rest to be read as another request.
// Trailer fields are checked and dropped before the layer sees them (it refuses any). Every line
// is bounded as well: the layer's own cap counts decoded bytes only.
#include <cstddef>
#include <optional>
#include <string>

namespace qx::server {

class ChunkFraming {
public:
    explicit ChunkFraming(std::size_t maxLineBytes = 1024, int maxTrailerLines = 100)
        : maxLineBytes_(maxLineBytes), maxTrailerLines_(maxTrailerLines) {}

    // Takes the bytes the layer is about to get, in order, and keeps at the front of `data`
    // those it is to see (all but trailer fields). Answers how many it kept; nullopt once the
    // framing is broken or a line passes its bound (the read then fails).
    std::optional<std::size_t> feed(char* data, std::size_t size);

    bool done() const { return part_ == Part::Done; }

private:
    enum class Part { SizeLine, Data, DataEnd, TrailerStart, TrailerField, LastLine, Done };
    // The byte `c` of a line; false when the framing is broken.
    bool take(char c, bool& keep);
    bool endSizeLine();

    const std::size_t maxLineBytes_;
    const int maxTrailerLines_;
    Part part_ = Part::SizeLine;
    std::string line_; // the line read so far, its CR LF excluded (at most maxLineBytes_)
    bool sawCR_ = false;
    unsigned long long dataLeft_ = 0;
    int trailerLines_ = 0;
};

} // namespace qx::server
