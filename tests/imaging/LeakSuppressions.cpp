// The HEVC encoder under libheif (x265) keeps a few allocations for the life of the process;
// the leak checker of sanitizer builds is told so here (unused in other builds).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
