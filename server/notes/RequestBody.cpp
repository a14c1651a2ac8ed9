#include "RequestBody.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

namespace qx::server {

namespace {

bool readsBodies(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "DELETE";
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The announced length; nullopt when there is none, -1 when it is not a number.
std::optional<std::int64_t> announcedLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        length > static_cast<std::uint64_t>(INT64_MAX))
        return -1;
    return static_cast<std::int64_t>(length);
}
} // namespace

std::optional<std::string> RequestBody::refusalBeforeReading(const httplib::Request& req) {
    const auto length = announcedLength(req);
    if (length == -1) return "malformed Content-Length";
    if (!readsBodies(req.method) && (req.has_header("Transfer-Encoding") || length.value_or(0) > 0))
        return "a " + req.method + " request takes no body";
    return std::nullopt;
}

RequestBody::Outcome RequestBody::read(const httplib::Request& req,
                                       const httplib::ContentReader& reader, std::size_t limit,
                                       BodyBudget::Share& share, std::string& body) {
    const std::string type = req.get_header_value("Content-Type");
    if (startsWith(type, "application/x-www-form-urlencoded"))
        limit = std::min(limit, kFormBodyLimit);
    bool tooLarge = false, busy = false;
    std::size_t seen = 0;
    // Grows the body's buffer as a string would, within the share: what the budget counts is
    // what the buffer holds, the old and the new buffer together while one is copied over.
    auto makeRoom = [&](std::size_t n) {
        const std::size_t needed = body.size() + n;
        if (needed <= body.capacity()) return true;
        const std::size_t grown = std::max(needed, std::min(body.capacity() * 2, limit));
        busy = !share.resize(body.capacity() + grown);
        if (busy) return false;
        body.reserve(grown);
        share.resize(body.capacity());
        return true;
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
    return ok ? Outcome::Read : Outcome::Unreadable;
}

void RequestBody::replyAndClose(httplib::Response& res, std::string reply) {
    res.status = 200;
    res.set_header("Connection", "close");
    auto text = std::make_shared<std::string>(std::move(reply));
    // The provider writes the whole reply, then fails: the HTTP layer then ends the connection
    // instead of reading the next request from it.
    res.set_content_provider(
        text->size(), "application/json",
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
