#pragma once
#include <stdexcept>
#include <string>

// An exception raised for a programming error (a misconfigured manager), with the name and
// reason the library documents.
class NetException : public std::runtime_error {
public:
    NetException(std::string name, std::string reason)
        : std::runtime_error(name + ": " + reason), name(std::move(name)),
          reason(std::move(reason)) {}
    std::string name;
    std::string reason;
};
