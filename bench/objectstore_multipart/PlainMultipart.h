#pragma once
// The baseline: a multipart upload with plain libcurl on one multi handle — initiate, the
// part PUTs with a fixed number in flight (each read from the file, with its Content-MD5 and a
// signed Authorization header), complete.
#include <cstdint>
#include <string>

struct PlainMultipartTarget {
    std::string endpointHost; // "bucket.service-host:port"
    std::string bucket, key;
    std::string accessKey, secret;
};

// Dies on any failure; returns when the object is complete.
void plainMultipartUpload(const PlainMultipartTarget& target, const std::string& file,
                          std::uint64_t partSize, int inFlight);
