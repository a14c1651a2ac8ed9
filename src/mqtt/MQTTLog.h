#pragma once
#include <cstdint>

// The process-wide log level; stored only. The MQTT library writes to the platform log only
// the PUBLISH packets it drops for their size.
class MQTTLog {
public:
    static void setLogLevel(std::uint64_t level);
    static std::uint64_t logLevel();
};
