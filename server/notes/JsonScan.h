#pragma once
// A check of JSON text that builds nothing. The JSON library keeps the text of the token it
// reads in two growing buffers, and when it fails copies that text into its error several times
// over: one 8 MiB number took 74 MB to refuse. The scan here reads the text once, allocating
// nothing, and tells whether it is JSON as the library reads it (strict RFC 8259, an optional
// byte-order mark, strings of valid UTF-8), how deep it nests and how long its longest token
// is, so that a parse is only started on text it will not fail on, with the cost of its tokens
// known. It can also report what it read, for readers that need a few values of a large text.
#include <cstddef>
#include <string>
#include <string_view>

namespace qx::server {

// What the scan read, in order (strings as their raw bytes between the quotes; see
// decodeJsonString). Everything reported before a failure is to be dropped.
class JsonScanEvents {
public:
    virtual ~JsonScanEvents() = default;
    virtual void open(bool /*object*/) {}
    virtual void close() {}
    virtual void key(std::string_view /*raw*/) {}
    virtual void string(std::string_view /*raw*/) {}
    // A number, true, false or null, as written.
    virtual void scalar(std::string_view /*raw*/) {}
};

struct JsonScanLimits {
    // Objects and arrays open at once.
    int maxDepth = 32;
    // A number's text: no value needs more, and its digits are copied whole.
    std::size_t maxNumberBytes = 512;
};

enum class JsonScanError { None, NotJson, TooDeep, NumberTooLong };

struct JsonScan {
    JsonScanError error = JsonScanError::None;
    // The longest string (quotes included) or number, in bytes of text.
    std::size_t longestToken = 0;
};

JsonScan scanJson(std::string_view text, const JsonScanLimits& limits,
                  JsonScanEvents* events = nullptr);

// The length of the UTF-8 sequence at `at` (1 to 4 bytes), 0 when the bytes there are not one
// (an ASCII byte is a sequence of one; surrogates, overlong forms and code points past U+10FFFF
// are not).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The text of a string the scan accepted, given its raw bytes between the quotes.
std::string decodeJsonString(std::string_view raw);

} // namespace qx::server
