/*
 * Installs a log sink that appends each line to a vector, which tests search or copy; one mutex
 * lets threads log while a test reads.
 */
#pragma once
// Collects what the platform log is given while it lives, and puts the earlier sink back after.
#include "platform/foundation/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qx::test {

class LogCapture {
public:
    LogCapture() {
        // The sink holds a pointer to this object, which is why copying is deleted. Nested
        // captures must end in reverse order, or a sink of a destroyed capture is put back.
        previous_ = qx::Log::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { qx::Log::setSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& fragment) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    qx::Log::Sink previous_;
};

} // namespace qx::test
