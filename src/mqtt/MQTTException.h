#pragma once
#include <stdexcept>
#include <string>

// Raised by a failed strict check (MQTTStrict): name and reason as the check gives them.
// Nothing has been changed when it is raised.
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
