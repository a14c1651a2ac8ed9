/*
 * Computes a file's CRC-64 in a single blocking pass, with the semaphore making concurrent callers
 * wait their turn. The pass is used up even when the open fails, so later calls return false.
 */
#include "objectstore/CSInputStreamHelper.h"
#include "objectstore/CSCRC64.h"
#include "objectstore/CSLog.h"

#include "platform/dispatch/Clock.h"

#include "platform/foundation/NumberText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

CSInputStreamHelper CSInputStreamHelper::initWithURL(const std::string& fileURL) {
    constexpr std::string_view scheme = "file://";
    return CSInputStreamHelper(fileURL.rfind(scheme, 0) == 0 ? fileURL.substr(scheme.size())
                                                             : fileURL);
}

bool CSInputStreamHelper::syncReadBuffers() {
    semaphore_.wait();
    auto clock = qx::dispatch::Clock::current();
    auto start = clock->now();
    bool ok = false;
    // A stream is read once: a second pass finds it closed and adds nothing.
    int fd = consumed_ ? -1 : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    consumed_ = true;
    if (fd >= 0) {
        unsigned char buffer[4096];
        ssize_t n;
        // A read interrupted by a signal is retried; 0 ends the loop at end of file, and another
        // negative result ends it as an error.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) crc64 = crc64Update(crc64, buffer, static_cast<std::size_t>(n));
        ok = n == 0;
        if (n < 0) CSLogError("there is an error when reading buffer from file!");
        ::close(fd);
    }
    std::chrono::duration<double> spent = clock->now() - start;
    CSLogDebug("read file cost time is :" + qx::numtext::formatFixed(spent.count(), 6));
    semaphore_.signal();
    return ok;
}
