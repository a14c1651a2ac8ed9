#include "objectstore/CSCRC64.h"

#include <array>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CS_CRC64_HAS_X86 1
#endif

namespace {

constexpr std::uint64_t kPoly = 0xC96C5795D7870F42ull; // reflected ECMA-182

std::array<std::array<std::uint64_t, 256>, 8> table;
std::once_flag tableOnce;

void buildTable() {
    for (std::uint64_t n = 0; n < 256; ++n) {
        std::uint64_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
        table[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int n = 0; n < 256; ++n) {
            std::uint64_t prev = table[k - 1][n];
            table[k][n] = (prev >> 8) ^ table[0][prev & 0xFF];
        }
}

inline std::uint64_t loadLE64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The raw update, without the inversions: slicing by 8 over the aligned middle.
std::uint64_t rawTable(std::uint64_t crc, const unsigned char* p, std::size_t n) {
    while (n && (reinterpret_cast<std::uintptr_t>(p) & 7)) {
        crc = (crc >> 8) ^ table[0][(crc ^ *p++) & 0xFF];
        --n;
    }
    while (n >= 8) {
        crc ^= loadLE64(p);
        crc = table[7][crc & 0xFF] ^ table[6][(crc >> 8) & 0xFF] ^ table[5][(crc >> 16) & 0xFF] ^
              table[4][(crc >> 24) & 0xFF] ^ table[3][(crc >> 32) & 0xFF] ^
              table[2][(crc >> 40) & 0xFF] ^ table[1][(crc >> 48) & 0xFF] ^ table[0][crc >> 56];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc >> 8) ^ table[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#ifdef CS_CRC64_HAS_X86

// x^k mod P in the reflected form (bit i is the coefficient of x^(63-i)): multiplying by x is
// one step of the bitwise CRC.
constexpr std::uint64_t xPowModP(unsigned k) {
    std::uint64_t r = 1ull << 63;
    for (unsigned i = 0; i < k; ++i)
        r = (r >> 1) ^ ((r & 1) ? kPoly : 0);
    return r;
}

// Folding a 128-bit accumulator (first 8 bytes in the low lane: the higher-degree half H,
// then L) forward by D bits: H*x^(D+64) + L*x^D, reduced to 128 bits. A reflected carry-less
// product carries one extra factor x, so the constants are x^(D+63) and x^(D-1).
struct FoldConstants {
    std::uint64_t high, low;
};
constexpr FoldConstants fold128{xPowModP(128 + 63), xPowModP(128 - 1)};
constexpr FoldConstants fold1024{xPowModP(1024 + 63), xPowModP(1024 - 1)};

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse2"))) std::uint64_t
rawFolding(std::uint64_t crc, const unsigned char* p, std::size_t n) {
    if (n < 256) return rawTable(crc, p, n);
    auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    // The running CRC enters as the first 8 bytes XORed with it.
    __m128i acc[8];
    for (int i = 0; i < 8; ++i)
        acc[i] = load(p + 16 * i);
    acc[0] = _mm_xor_si128(acc[0], _mm_set_epi64x(0, static_cast<long long>(crc)));
    p += 128;
    n -= 128;
    const __m128i k1024 =
        _mm_set_epi64x(static_cast<long long>(fold1024.low), static_cast<long long>(fold1024.high));
    while (n >= 128) {
        for (int i = 0; i < 8; ++i)
            acc[i] = fold(acc[i], k1024, load(p + 16 * i));
        p += 128;
        n -= 128;
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(fold128.low), static_cast<long long>(fold128.high));
    __m128i a = acc[0];
    for (int i = 1; i < 8; ++i)
        a = fold(a, k128, acc[i]);
    while (n >= 16) {
        a = fold(a, k128, load(p));
        p += 16;
        n -= 16;
    }
    // The accumulator is a 16-byte message whose CRC from 0 is the CRC so far.
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), a);
    std::uint64_t c = rawTable(0, last, 16);
    return rawTable(c, p, n);
}

bool detectFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

#endif

} // namespace

void crc64InitTable() {
    std::call_once(tableOnce, buildTable);
}

bool crc64FoldingAvailable() {
#ifdef CS_CRC64_HAS_X86
    static const bool available = detectFolding();
    return available;
#else
    return false;
#endif
}

std::uint64_t crc64UpdateTable(std::uint64_t crc, const void* bytes, std::size_t length) {
    crc64InitTable();
    return ~rawTable(~crc, static_cast<const unsigned char*>(bytes), length);
}

std::uint64_t crc64UpdateFolding(std::uint64_t crc, const void* bytes, std::size_t length) {
    crc64InitTable();
#ifdef CS_CRC64_HAS_X86
    if (crc64FoldingAvailable())
        return ~rawFolding(~crc, static_cast<const unsigned char*>(bytes), length);
#endif
    return ~rawTable(~crc, static_cast<const unsigned char*>(bytes), length);
}

std::uint64_t crc64Update(std::uint64_t crc, const void* bytes, std::size_t length) {
    if (length == 0) return crc;
    return crc64UpdateFolding(crc, bytes, length);
}

std::uint64_t cs_crc64(const qx::Data& data) {
    return crc64Update(0, data.data(), data.size());
}

namespace {

using Matrix = std::array<std::uint64_t, 64>;

std::uint64_t gf2Apply(const Matrix& m, std::uint64_t v) {
    std::uint64_t sum = 0;
    for (int i = 0; v; ++i, v >>= 1)
        if (v & 1) sum ^= m[i];
    return sum;
}

void gf2Square(Matrix& out, const Matrix& m) {
    for (int n = 0; n < 64; ++n)
        out[n] = gf2Apply(m, m[n]);
}

// The operators that append 2^k zero bytes to a CRC (k = 0...63), built once: a combination
// then applies one operator per set bit of the length instead of squaring its way up to them
// on every call (the multipart upload combines one CRC per part).
const std::array<Matrix, 64>& zeroBytesOperators() {
    static const std::array<Matrix, 64> operators = [] {
        std::array<Matrix, 64> out{};
        Matrix bit{}, twoBits{}, fourBits{};
        bit[0] = kPoly; // the operator of one zero bit
        std::uint64_t row = 1;
        for (int n = 1; n < 64; ++n) {
            bit[n] = row;
            row <<= 1;
        }
        gf2Square(twoBits, bit);
        gf2Square(fourBits, twoBits);
        gf2Square(out[0], fourBits); // one zero byte
        for (std::size_t k = 1; k < out.size(); ++k)
            gf2Square(out[k], out[k - 1]);
        return out;
    }();
    return operators;
}

} // namespace

std::uint64_t crc64Combine(std::uint64_t crc1, std::uint64_t crc2, std::uint64_t length2) {
    if (length2 == 0) return crc1;
    const auto& operators = zeroBytesOperators();
    for (std::size_t k = 0; length2; ++k, length2 >>= 1)
        if (length2 & 1) crc1 = gf2Apply(operators[k], crc1);
    return crc1 ^ crc2;
}
