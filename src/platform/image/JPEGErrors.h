#pragma once
// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace qx {

// libjpeg's errors leave through a longjmp to the caller's setjmp, silently: the coders
// report failure as none, never by exiting or printing.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
inline void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
inline void onJpegMessage(j_common_ptr) {}
inline void installJpegError(jpeg_common_struct* info, JpegError& error) {
    info->err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = onJpegError;
    error.mgr.output_message = onJpegMessage;
}

} // namespace qx
