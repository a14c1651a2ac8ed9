/*
 * Turns a session configuration into a dictionary and back. Decoding starts from a default
 * configuration and overwrites a field only when the archive holds a usable value. The two
 * functions are tied together by their key strings, so a key renamed in one must be renamed in the
 * other. The body budget and the cache are not written, so a decoded configuration has neither.
 */
#include "platform/net/URLSession.h"

namespace qx {

Dictionary URLSessionConfiguration::encodeWithCoder() const {
    Dictionary headers;
    for (const auto& [name, value] : HTTPAdditionalHeaders.entries())
        headers.set(name, Value(value));
    Dictionary archive;
    archive.set("identifier", Value(identifier));
    archive.set("timeoutIntervalForRequest", Value(timeoutIntervalForRequest));
    archive.set("timeoutIntervalForResource", Value(timeoutIntervalForResource));
    archive.set("HTTPAdditionalHeaders", Value(std::move(headers)));
    // An unset proxy leaves its key out, which decodes as no proxy again.
    if (proxy) archive.set("proxy", Value(*proxy));
    archive.set("lowSpeedLimit", Value(lowSpeedLimit));
    archive.set("lowSpeedTime", Value(lowSpeedTime));
    archive.set("HTTPMaximumConnectionsPerHost",
                Value(static_cast<long long>(HTTPMaximumConnectionsPerHost)));
    return archive;
}

std::optional<URLSessionConfiguration>
URLSessionConfiguration::initWithCoder(const Value& archive) {
    const Dictionary* fields = archive.dictionary();
    // Only an archive that is no dictionary fails; an empty dictionary gives a usable
    // configuration.
    if (!fields) return std::nullopt;
    URLSessionConfiguration c;
    c.identifier = fields->get("identifier").stringOr();
    // Zero stands in for a missing or non-numeric value, so one test covers those and negative
    // numbers: -5 leaves the default of 60 seconds.
    if (double timeout = fields->get("timeoutIntervalForRequest").doubleOr(0); timeout > 0)
        c.timeoutIntervalForRequest = timeout;
    if (double timeout = fields->get("timeoutIntervalForResource").doubleOr(0); timeout > 0)
        c.timeoutIntervalForResource = timeout;
    // Headers are judged one by one: a value that is not text is skipped and the others are kept.
    if (const Dictionary* headers = fields->get("HTTPAdditionalHeaders").dictionary())
        for (const auto& [name, value] : *headers)
            if (const std::string* text = value.string()) c.HTTPAdditionalHeaders.set(name, *text);
    if (const std::string* proxy = fields->get("proxy").string()) c.proxy = *proxy;
    if (double limit = fields->get("lowSpeedLimit").doubleOr(0); limit > 0) c.lowSpeedLimit = limit;
    if (double time = fields->get("lowSpeedTime").doubleOr(0); time > 0) c.lowSpeedTime = time;
    if (auto connections = fields->get("HTTPMaximumConnectionsPerHost").int64Or(0); connections > 0)
        c.HTTPMaximumConnectionsPerHost = static_cast<long>(connections);
    return c;
}

} // namespace qx
