#pragma once
// Request bodies within the size limit. The HTTP layer would read a chunked body whole before
// any check (its limit covers announced lengths only), and a body it does not read at all (a
// GET's) would be parsed as the connection's next requests. So bodies are read here, through
// the layer's content reader, and counted as they arrive: past the limit reading stops at once
// and the connection closes after the refusal, its unread rest never looked at (a client still
// sending may then see the connection reset instead of the refusal).
#include <httplib.h>

#include "BodyBudget.h"

#include <optional>
#include <string>

namespace qx::server {

class RequestBody {
public:
    enum class Outcome { Read, TooLarge, Unreadable, Busy };

    // Before routing: why the request is refused without reading its body (a body on a method
    // whose bodies are not read, an announced length that is not a number), if it is. A body
    // announced past the limit is read and dropped by the HTTP layer (its memory stays bounded),
    // so the refusal reaches the client, which sends it whole before reading.
    static std::optional<std::string> refusalBeforeReading(const httplib::Request& req);

    // Reads the body into `body`, at most `limit` bytes (form-encoded bodies at most 8 KiB).
    // A multipart body is read and dropped: no endpoint takes one. The memory the body holds
    // is taken from `share` as it grows; Busy when the budget of all bodies has none left.
    static Outcome read(const httplib::Request& req, const httplib::ContentReader& reader,
                        std::size_t limit, BodyBudget::Share& share, std::string& body);

    // Answers `reply` (a JSON text, HTTP 200) and closes the connection once it is out, so the
    // unread rest of the request is never parsed as another one.
    static void replyAndClose(httplib::Response& res, std::string reply);
    // HTTP 503 (the bodies in flight hold their budget), then the connection closes.
    static void refuseBusy(httplib::Response& res);

    static constexpr std::size_t kFormBodyLimit = 8 * 1024;
};

} // namespace qx::server
