#include "NetJSONRequestSerializer.h"
#include "NetClientStrings.h"

#include "platform/foundation/PropertyList.h"

#include <cctype>

using namespace qx;

namespace {

std::string uppercase(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::shared_ptr<NetJSONRequestSerializer>
NetJSONRequestSerializer::serializerWithWritingOptions(std::uint64_t options) {
    auto s = std::make_shared<NetJSONRequestSerializer>();
    s->writingOptions = options;
    return s;
}

std::optional<URLRequest>
NetJSONRequestSerializer::requestBySerializingRequest(const URLRequest& original,
                                                      const Value& parameters, Error* error) {
    if (HTTPMethodsEncodingParametersInURI.count(uppercase(original.httpMethod)))
        return NetHTTPRequestSerializer::requestBySerializingRequest(original, parameters, error);
    URLRequest request = original;
    applyDefaultHeaders(request);
    if (parameters.isNil()) return request;
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/json", "Content-Type");
    // A JSON object: a top-level array or dictionary whose leaves JSON can hold.
    Error writerError;
    std::optional<std::string> json;
    if (parameters.isArray() || parameters.isDictionary())
        json = parameters.toJSON((writingOptions & 1) != 0, &writerError);
    if (!json) {
        setError(error, Error("net.qx.error.serialization.request", -1016,
                              Dictionary{{kLocalizedFailureReasonKey,
                                          Value(NetLocalizedString(
                                              "The `parameters` argument is not valid JSON."))}}));
        return std::nullopt;
    }
    request.httpBody = dataFromString(*json);
    return request;
}

std::shared_ptr<NetHTTPRequestSerializer> NetJSONRequestSerializer::copy() const {
    auto other = std::make_shared<NetJSONRequestSerializer>();
    copyBaseInto(*other);
    other->writingOptions = writingOptions;
    return other;
}

Dictionary NetJSONRequestSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPRequestSerializer::encodeWithCoder();
    archive.set("writingOptions", Value(static_cast<unsigned long long>(writingOptions)));
    return archive;
}

void NetJSONRequestSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPRequestSerializer::initWithCoder(archive);
    writingOptions = static_cast<std::uint64_t>(archive.get("writingOptions").int64Or(0));
}

std::shared_ptr<NetPropertyListRequestSerializer>
NetPropertyListRequestSerializer::serializerWithFormat(std::uint64_t format,
                                                       std::uint64_t writeOptions) {
    auto s = std::make_shared<NetPropertyListRequestSerializer>();
    s->format = format;
    s->writeOptions = writeOptions;
    return s;
}

std::optional<URLRequest> NetPropertyListRequestSerializer::requestBySerializingRequest(
    const URLRequest& original, const Value& parameters, Error* error) {
    if (HTTPMethodsEncodingParametersInURI.count(uppercase(original.httpMethod)))
        return NetHTTPRequestSerializer::requestBySerializingRequest(original, parameters, error);
    URLRequest request = original;
    applyDefaultHeaders(request);
    if (parameters.isNil()) return request;
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/x-plist", "Content-Type");
    auto data =
        PropertyList::dataWithValue(parameters, static_cast<PropertyList::Format>(format), error);
    if (!data) return std::nullopt;
    request.httpBody = std::move(*data);
    return request;
}

std::shared_ptr<NetHTTPRequestSerializer> NetPropertyListRequestSerializer::copy() const {
    auto other = std::make_shared<NetPropertyListRequestSerializer>();
    copyBaseInto(*other);
    other->format = format;
    other->writeOptions = writeOptions;
    return other;
}

Dictionary NetPropertyListRequestSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPRequestSerializer::encodeWithCoder();
    archive.set("format", Value(static_cast<unsigned long long>(format)));
    archive.set("writeOptions", Value(static_cast<unsigned long long>(writeOptions)));
    return archive;
}

void NetPropertyListRequestSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPRequestSerializer::initWithCoder(archive);
    format = static_cast<std::uint64_t>(archive.get("format").int64Or(100));
    writeOptions = static_cast<std::uint64_t>(archive.get("writeOptions").int64Or(0));
}
