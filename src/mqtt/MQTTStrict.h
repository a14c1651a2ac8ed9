#pragma once
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

// The process-wide switch of the session's parameter, topic and QoS checks (off by default).
// Values that cannot be encoded at all (over-long strings, oversize bodies, QoS 3) are refused
// whatever the switch says.
class MQTTStrict {
public:
    static bool strict();
    static void setStrict(bool strict);
};

// The process-wide log level; stored only.
class MQTTLog {
public:
    static void setLogLevel(std::uint64_t level);
    static std::uint64_t logLevel();
};

// Raised by a failed strict check: name and reason as the check gives them. Nothing has been
// changed when it is raised.
class MQTTException : public std::invalid_argument {
public:
    MQTTException(std::string name, std::string reason)
        : std::invalid_argument(name + ": " + reason), name_(std::move(name)),
          reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};
