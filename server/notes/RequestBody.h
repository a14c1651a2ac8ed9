#pragma once
// Request bodies within the size limit. The HTTP layer would read a chunked body whole before
// any check (its limit covers announced lengths only), and a body it does not read at all (a
// GET's) would be parsed as the connection's next requests. So bodies are read here, through
// the layer's content reader, and counted as they arrive: past the limit reading stops at once
// and the connection closes after the refusal, its unread rest never looked at (a client still
// sending may then see the connection reset instead of the refusal). A connection carries
// another request only after one read whole (ConnectionStream::markReadWhole): any refusal
// before that closes it.
#include <httplib.h>

#include "BodyBudget.h"

#include <optional>
#include <string>

namespace qx::server {

class RequestBody {
public:
    enum class Outcome { Read, TooLarge, Unreadable, Busy };

    struct Refusal {
        // HTTP 400 when the body's framing is unclear, 411 when a PATCH or PRI gives no
        // length (the HTTP layer would read it to the end of the connection), else 200 with
        // ParamsError
        int status;
        std::string message;
    };
    // Before routing: why the request is refused without reading its body, if it is. Framing
    // that could be read two ways (HTTP 400): both Transfer-Encoding and Content-Length, two
    // different lengths, a length that is not a number, a coding other than chunked, a header
    // name that is not a token (a blank before its colon). A body on a method whose bodies are
    // not read: ParamsError. A body announced past the limit is read and dropped by the HTTP
    // layer (its memory stays bounded), so the refusal reaches the client, which sends it whole
    // before reading.
    static std::optional<Refusal> refusalBeforeReading(const httplib::Request& req);
    // Before routing, on the stream serving the request: the refusal above, if any; else a
    // chunked body's framing is followed from here on (its lines at most `maxChunkLineBytes`),
    // and a GET or HEAD (no body, or it was refused) is read whole with its head.
    static std::optional<Refusal> beforeRouting(const httplib::Request& req,
                                                std::size_t maxChunkLineBytes);

    // Reads the body into `body`, at most `limit` bytes (form-encoded bodies at most 8 KiB).
    // A multipart body is read and dropped: no endpoint takes one. A request with neither a
    // length nor chunks has no body. The memory the body holds is taken from `share` as it
    // grows; Busy when the budget of all bodies has none left. Read marks the request read
    // whole.
    static Outcome read(const httplib::Request& req, const httplib::ContentReader& reader,
                        std::size_t limit, BodyBudget::Share& share, std::string& body);

    // Answers `reply` (a JSON text unless `type` says otherwise) and closes the connection once
    // it is out, so the unread rest of the request is never parsed as another one.
    static void replyAndClose(httplib::Response& res, std::string reply, int status = 200,
                              const std::string& type = "application/json");
    // HTTP 503 (the bodies in flight hold their budget), then the connection closes.
    static void refuseBusy(httplib::Response& res);

    static constexpr std::size_t kFormBodyLimit = 8 * 1024;
};

} // namespace qx::server
