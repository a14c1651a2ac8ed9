// The PNG chunk reader with its animation chunks: whatever it accepts must describe frames
// inside the image and data inside the stream, and every frame stream it builds must read back.
#include "FuzzImagingTargets.h"
#include "platform/image/PNGChunks.h"

#include <cstdlib>

int qxFuzzAPNGChunks(const std::uint8_t* data, std::size_t size) {
    qx::Data bytes(data, data + size);
    for (bool final : {false, true}) {
        qx::PNGChunks chunks;
        if (!chunks.read(bytes, final)) continue;
        for (const auto& piece : chunks.idat)
            if (piece.offset + piece.length > bytes.size()) std::abort();
        for (std::size_t i = 0; i < chunks.frames.size(); ++i) {
            const auto& f = chunks.frames[i];
            if (f.x + std::uint64_t(f.width) > chunks.width ||
                f.y + std::uint64_t(f.height) > chunks.height)
                std::abort();
            for (const auto& piece : f.data)
                if (piece.offset + piece.length > bytes.size()) std::abort();
            qx::Data stream = chunks.frameStream(bytes, i);
            qx::PNGChunks again;
            if (!again.read(stream, true) || again.width != f.width || again.height != f.height)
                std::abort();
        }
    }
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzAPNGChunks(data, size);
}
#endif
