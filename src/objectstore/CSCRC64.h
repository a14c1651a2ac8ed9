#pragma once
#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>

// CRC-64/XZ (ECMA-182 polynomial, reflected, all ones in and out): the checksum the object
// store reports in "x-cs-hash-crc64ecma". 0 starts a stream and is the CRC of no bytes;
// updating the CRC of A with B gives the CRC of A followed by B.
//
// Two paths compute it: a carry-less-multiply folding path, chosen at run time when the
// processor has PCLMULQDQ, and the slicing-by-8 table path, which every processor can run.
std::uint64_t crc64Update(std::uint64_t crc, const void* bytes, std::size_t length);
// The CRC of A followed by B from the CRCs of both and the length of B.
std::uint64_t crc64Combine(std::uint64_t crc1, std::uint64_t crc2, std::uint64_t length2);
// Builds the table (once for the process; the update does it itself).
void crc64InitTable();
// The CRC of all the bytes.
std::uint64_t cs_crc64(const qx::Data& data);

// The two paths on their own (tests and the benchmark compare them). The folding one falls
// back to the table when the processor cannot run it.
std::uint64_t crc64UpdateTable(std::uint64_t crc, const void* bytes, std::size_t length);
std::uint64_t crc64UpdateFolding(std::uint64_t crc, const void* bytes, std::size_t length);
bool crc64FoldingAvailable();
