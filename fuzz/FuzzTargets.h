#pragma once
#include <cstddef>
#include <cstdint>

// Entry points of the MQTT parsers' fuzz targets. libFuzzer builds call them from
// LLVMFuzzerTestOneInput; the corpus replay test calls them directly on every seed.
int qxFuzzCodec(const std::uint8_t* data, std::size_t size);
int qxFuzzProperties(const std::uint8_t* data, std::size_t size);
int qxFuzzFramer(const std::uint8_t* data, std::size_t size);
