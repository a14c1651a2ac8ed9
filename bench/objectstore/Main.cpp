// bench_objectstore: CRC-64 against liblzma, then (with the local store built) 64 MB PUT and
// GET through the client against plain libcurl on presigned URLs.
#include "BenchSupport.h"

#include <cstring>

// Arguments: none (everything), "--crc" (the CRC figures only) or "--only NAME" (one transfer
// figure, for profiling).
int main(int argc, char** argv) {
    bool crcOnly = argc > 1 && std::strcmp(argv[1], "--crc") == 0;
    if (argc > 2 && std::strcmp(argv[1], "--only") == 0) {
        benchOnly() = argv[2];
    } else {
        runCrcBenchmark();
    }
    if (!crcOnly) runTransferBenchmark();
    return 0;
}
