#include "RequestBody.h"

#include "ConnectionStream.h"
#include "HttpToken.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <strings.h>

namespace qx::server {

namespace {

bool readsBodies(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "DELETE";
}

// Methods whose body, when no length is given, the HTTP layer reads until the client closes.
bool readsToTheEnd(const std::string& method) {
    return method == "PATCH" || method == "PRI";
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The announced length; nullopt when there is none, -1 when it is not one number (several
// announcements count when they agree).
std::optional<std::int64_t> announcedLength(const httplib::Request& req) {
    const std::size_t count = req.get_header_value_count("Content-Length");
    if (count == 0) return std::nullopt;
    std::optional<std::uint64_t> agreed;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = req.get_header_value("Content-Length", i);
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            length > static_cast<std::uint64_t>(INT64_MAX) || (agreed && *agreed != length))
            return -1;
        agreed = length;
    }
    return static_cast<std::int64_t>(*agreed);
}

bool isChunked(const httplib::Request& req) {
    return strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

// A header the HTTP layer kept under a name no sender may use: "Transfer-Encoding " (a blank
// before the colon) would be read as another header by a reader that trims it.
bool namesAreTokens(const httplib::Request& req) {
    return std::all_of(req.headers.begin(), req.headers.end(),
                       [](const auto& header) { return isToken(header.first); });
}

} // namespace

std::optional<RequestBody::Refusal> RequestBody::refusalBeforeReading(const httplib::Request& req) {
    if (!namesAreTokens(req)) return Refusal{400, "malformed header name"};
    const auto length = announcedLength(req);
    if (length == -1) return Refusal{400, "malformed Content-Length"};
    const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
    if (codings > 0) {
        if (length) return Refusal{400, "both Transfer-Encoding and Content-Length"};
        if (codings > 1 || !isChunked(req)) return Refusal{400, "unsupported Transfer-Encoding"};
    }
    if (!readsBodies(req.method) && (codings > 0 || length.value_or(0) > 0))
        return Refusal{200, "a " + req.method + " request takes no body"};
    // The HTTP layer reads a PATCH or PRI that gives neither a length nor chunks to the end of
    // the connection, all of it into memory, before any handler runs.
    if (readsToTheEnd(req.method) && codings == 0 && !length)
        return Refusal{411, "a " + req.method + " request must give its length"};
    return std::nullopt;
}

std::optional<RequestBody::Refusal> RequestBody::beforeRouting(const httplib::Request& req,
                                                               std::size_t maxChunkLineBytes) {
    auto refusal = refusalBeforeReading(req);
    auto* stream = ConnectionStream::current();
    if (refusal || !stream) return refusal;
    // The HTTP layer reads a chunked body's framing lines without bound or check.
    if (isChunked(req)) stream->followChunkedBody(maxChunkLineBytes);
    if (req.method == "GET" || req.method == "HEAD") stream->markReadWhole();
    return std::nullopt;
}

RequestBody::Outcome RequestBody::read(const httplib::Request& req,
                                       const httplib::ContentReader& reader, std::size_t limit,
                                       BodyBudget::Share& share, std::string& body) {
    auto* stream = ConnectionStream::current();
    if (!isChunked(req) && !announcedLength(req)) {
        // Neither a length nor chunks: the request ends with its head.
        if (stream) stream->markReadWhole();
        return Outcome::Read;
    }
    const std::string type = req.get_header_value("Content-Type");
    if (startsWith(type, "application/x-www-form-urlencoded"))
        limit = std::min(limit, kFormBodyLimit);
    bool tooLarge = false, busy = false;
    std::size_t seen = 0;
    // What the budget counts is what the body's buffer holds, the old and the new buffer
    // together while one is copied over.
    auto makeRoom = [&](std::size_t n) {
        busy = !makeRoomWithin(body, n, limit, share);
        return !busy;
    };
    auto count = [&](std::size_t n) {
        seen += n;
        tooLarge = seen > limit;
        return !tooLarge;
    };
    bool ok = false;
    if (req.is_multipart_form_data()) {
        ok = reader([](const httplib::MultipartFormData&) { return true; },
                    [&](const char*, std::size_t n) { return count(n); });
    } else {
        ok = reader([&](const char* data, std::size_t n) {
            if (!count(n) || !makeRoom(n)) return false;
            body.append(data, n);
            return true;
        });
    }
    if (busy) return Outcome::Busy;
    // An announced length past the limit: the HTTP layer read it and dropped it.
    if (tooLarge || announcedLength(req).value_or(0) > static_cast<std::int64_t>(limit))
        return Outcome::TooLarge;
    if (!ok) return Outcome::Unreadable;
    if (stream) stream->markReadWhole();
    return Outcome::Read;
}

void RequestBody::replyAndClose(httplib::Response& res, std::string reply, int status,
                                const std::string& type) {
    res.status = status;
    res.set_header("Connection", "close");
    auto text = std::make_shared<std::string>(std::move(reply));
    // The provider writes the whole reply, then fails: the HTTP layer then ends the connection
    // instead of reading the next request from it.
    res.set_content_provider(
        text->size(), type,
        [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            sink.write(text->data() + offset, length);
            return false;
        });
}

void RequestBody::refuseBusy(httplib::Response& res) {
    replyAndClose(res, R"({"code":"ServerBusy","msg":"server busy, try again later"})");
    res.status = 503;
    res.set_header("Retry-After", "1");
}

} // namespace qx::server
