#include "ChunkFraming.h"

#include <algorithm>
#include <cstdlib>

namespace qx::server {

bool ChunkFraming::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        if (part_ == Part::Done) return true;
        if (part_ == Part::Data) {
            const auto take =
                static_cast<std::size_t>(std::min<unsigned long long>(dataLeft_, size - i));
            dataLeft_ -= take;
            i += take;
            if (dataLeft_ == 0) part_ = Part::DataEnd;
            continue;
        }
        const char c = data[i++];
        if (line_.size() >= maxLineBytes_) return false;
        line_.push_back(c);
        if (c == '\n' && !endOfLine()) return false;
    }
    return true;
}

// A whole line in line_: moves to the next part, read as the HTTP layer reads it.
bool ChunkFraming::endOfLine() {
    switch (part_) {
    case Part::SizeLine: {
        dataLeft_ = std::strtoull(line_.c_str(), nullptr, 16);
        part_ = dataLeft_ == 0 ? Part::Trailer : Part::Data;
        break;
    }
    case Part::DataEnd:
        part_ = Part::SizeLine;
        break;
    case Part::Trailer:
        if (line_ == "\r\n")
            part_ = Part::Done;
        else if (++trailerLines_ > maxTrailerLines_)
            return false;
        break;
    case Part::Data:
    case Part::Done:
        break;
    }
    line_.clear();
    return true;
}

} // namespace qx::server
