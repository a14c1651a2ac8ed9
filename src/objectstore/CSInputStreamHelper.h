#pragma once
#include "platform/dispatch/Group.h"

#include <cstdint>
#include <string>

// Reads a file once, in 4096-byte blocks, and keeps its CRC-64. One pass at a time.
class CSInputStreamHelper {
public:
    explicit CSInputStreamHelper(std::string path) : path_(std::move(path)) {}
    // "file://" URLs and plain paths.
    static CSInputStreamHelper initWithURL(const std::string& fileURL);

    // Reads the whole file, continuing crc64 (it is not reset). A read error is logged and the
    // CRC of the bytes read so far stands; answers false then (or when it cannot be opened).
    bool syncReadBuffers();

    std::uint64_t crc64 = 0;

private:
    std::string path_;
    bool consumed_ = false;
    qx::dispatch::Semaphore semaphore_{1};
};
