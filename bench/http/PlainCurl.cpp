/*
 * Stores reply bodies, checks them and ends the process on a bad one.
 */
#include "PlainCurl.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plain_curl {

void die(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // Any other count would make libcurl abort the transfer.
    return size * n;
}

void checkAndParse(CURL* easy, const std::string& body) {
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    // Compares 16 characters only, so "application/json; charset=utf-8" passes too.
    if (status != 200 || !type || std::strncmp(type, "application/json", 16) != 0)
        die("unexpected response");
    // With exceptions off, malformed input yields a discarded value.
    if (nlohmann::json::parse(body, nullptr, false).is_discarded()) die("bad JSON");
}

} // namespace plain_curl
