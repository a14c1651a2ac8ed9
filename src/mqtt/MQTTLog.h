#pragma once
#include <cstdint>

// The process-wide log level; stored only (the MQTT library writes no log of its own).
class MQTTLog {
public:
    static void setLogLevel(std::uint64_t level);
    static std::uint64_t logLevel();
};
