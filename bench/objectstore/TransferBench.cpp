// 64 MB PUT and GET through the client against plain libcurl: filled in once the client and
// the local store exist.
#include "BenchSupport.h"

void runTransferBenchmark() {}
