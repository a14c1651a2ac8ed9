/*
 * Builds requests whose parameters travel as a JSON body. Requests that carry their parameters in
 * the URL go to the base class unchanged; the others get the default headers, a content type and
 * the written JSON. The writing options are the only state added to the base, so copying and
 * archiving handle the base part first and then that one number.
 */
#include "http/NetJSONRequestSerializer.h"
#include "http/NetClientStrings.h"

using namespace qx;

std::shared_ptr<NetJSONRequestSerializer>
NetJSONRequestSerializer::serializerWithWritingOptions(std::uint64_t options) {
    auto s = std::make_shared<NetJSONRequestSerializer>();
    s->writingOptions = options;
    return s;
}

std::optional<URLRequest>
NetJSONRequestSerializer::requestBySerializingRequest(URLRequest request, const Value& parameters,
                                                      Error* error) {
    if (encodesParametersInURI(request))
        return NetHTTPRequestSerializer::requestBySerializingRequest(std::move(request), parameters,
                                                                     error);
    applyDefaultHeaders(request);
    // Nil parameters end here, so such a request gets neither a body nor the JSON content type
    // from this method.
    if (parameters.isNil()) return request;
    // This check follows the default headers, so a Content-Type from the caller or from those
    // headers wins over application/json.
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/json", "Content-Type");
    // A JSON object: a top-level array or dictionary whose leaves JSON can hold.
    Error writerError;
    std::optional<std::string> json;
    // A top-level scalar such as 5 never reaches the writer; json stays empty and the request
    // fails just as it does for a container the writer rejects.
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
    // An archive without this key gives 0, which means compact JSON.
    writingOptions = static_cast<std::uint64_t>(archive.get("writingOptions").int64Or(0));
}
