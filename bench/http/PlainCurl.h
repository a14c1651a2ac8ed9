#pragma once
// What the plain libcurl baselines of the HTTP benchmark share: how a body is collected, what a
// careful client checks of each response, and how a broken run ends.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace plain_curl {

// Ends the benchmark: a figure from a run that went wrong would mean nothing.
[[noreturn]] void die(const char* what);

// libcurl's write callback: appends the chunk to the std::string `out` points to.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out);

// Checks the status and content type of a finished transfer, then parses its body as JSON.
void checkAndParse(CURL* easy, const std::string& body);

} // namespace plain_curl
