#pragma once
#include <cstddef>
#include <cstdint>

// Entry point of the object-storage XML dictionary parser's fuzz target. The libFuzzer build
// calls it from LLVMFuzzerTestOneInput; the object-storage tests replay the corpus through it.
int qxFuzzXMLDictionary(const std::uint8_t* data, std::size_t size);
