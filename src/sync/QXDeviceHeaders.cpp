/*
 * Supplies the device id and device name sent as request headers. The id comes from the
 * environment variable when its value is acceptable, else from the platform; the platform id and
 * the host name are each obtained once and then kept.
 */
#include "sync/QXDeviceHeaders.h"

#include "model/QXString.h"
#include "platform/foundation/Log.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

bool acceptableDeviceId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

} // namespace

std::string QXDeviceHeaders::deviceId() {
    // Read at every call, so a test can act as a second device by changing the variable.
    if (const char* value = std::getenv(kDeviceIdVariable); value && *value) {
        std::string id(value);
        if (acceptableDeviceId(id)) return id;
        // The variable is read at every call, so without this flag a bad value would be logged
        // each time.
        static std::once_flag warned;
        std::call_once(warned, [] {
            qx::Log::write(std::string("qxnotes: ") + kDeviceIdVariable +
                           " must be 1 to 128 printable ASCII characters; ignored");
        });
    }
    static const std::string platformId = QXString::getUniqueDeviceIdentifier();
    return platformId;
}

std::string QXDeviceHeaders::deviceName() {
    static const std::string name = [] {
        // The zeroed buffer and the size less one keep a final NUL even when a long name is cut.
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0)
            return std::string("unknown");
        return std::string(buffer);
    }();
    return name;
}
