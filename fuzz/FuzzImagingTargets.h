#pragma once
#include <cstddef>
#include <cstdint>

// Entry points of the image decoders' fuzz targets. libFuzzer builds call them from
// LLVMFuzzerTestOneInput; the imaging tests replay the seed corpus through them.
int qxFuzzImageDecode(const std::uint8_t* data, std::size_t size);
int qxFuzzAPNGChunks(const std::uint8_t* data, std::size_t size);
int qxFuzzImageIncremental(const std::uint8_t* data, std::size_t size);
