// CRC-64 of 64 MB, 8-byte aligned and one byte off, through the client's CRC (the path chosen
// at run time) and its table path, against liblzma's lzma_crc64 over the same bytes in the same
// run. Seven rounds alternate which side goes first; each figure is a ratio of medians.
#include "BenchSupport.h"

#include "objectstore/CSCRC64.h"

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kBytes = 64u << 20;
constexpr int kRounds = 7;

volatile std::uint64_t sink;

void measure(const char* name, const std::uint8_t* p) {
    auto [ours, lzma] = alternate(
        kRounds, [&] { sink = crc64Update(0, p, kBytes); },
        [&] { sink = lzma_crc64(p, kBytes, 0); });
    auto [table, lzma2] = alternate(
        kRounds, [&] { sink = crc64UpdateTable(0, p, kBytes); },
        [&] { sink = lzma_crc64(p, kBytes, 0); });
    if (crc64Update(0, p, kBytes) != lzma_crc64(p, kBytes, 0)) {
        std::fprintf(stderr, "CRC mismatch\n");
        std::exit(1);
    }
    double gb = static_cast<double>(kBytes) / 1e9;
    std::printf("rate crc64_%s_ours %.2f GB/s\n", name, gb / ours);
    std::printf("rate crc64_%s_table %.2f GB/s\n", name, gb / table);
    std::printf("rate crc64_%s_lzma %.2f GB/s\n", name, gb / lzma);
    std::printf("ratio crc64_%s %.3f\n", name, ours / lzma);
    std::printf("ratio crc64_%s_table %.3f\n", name, table / lzma2);
}

} // namespace

void runCrcBenchmark() {
    std::vector<std::uint8_t> buffer(kBytes + 16);
    std::mt19937_64 rng(42);
    for (auto& b : buffer)
        b = static_cast<std::uint8_t>(rng());
    auto* base = buffer.data();
    auto* aligned = base + ((8 - reinterpret_cast<std::uintptr_t>(base) % 8) % 8);
    std::printf("rate crc64_folding_path %d available\n", crc64FoldingAvailable() ? 1 : 0);
    measure("aligned", aligned);
    measure("unaligned", aligned + 1);
}
