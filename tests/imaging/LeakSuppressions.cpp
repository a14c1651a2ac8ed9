// The HEVC encoder under libheif (x265) keeps a few allocations for the life of the process,
// and Qt's PDF module loses the parser state of a document it fails to open (about 1.3 KB per
// damaged PDF; documents that open free everything); the leak checker of sanitizer builds is
// told so here (unused in other builds).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:QPdfDocumentPrivate::tryLoadDocument\n"
           "leak:QPdfDocumentPrivate::initiateAsyncLoadWithTotalSizeKnown\n";
}
