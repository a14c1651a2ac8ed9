/*
 * Checks an HTTP response's status code and content type against two optional sets, builds the
 * errors for a mismatch and hands back the body unparsed. validateResponse does the checking; a
 * content-type error becomes the underlying error of a status error, so one chain carries both.
 * passesGate reads that chain to decide whether a body is still worth parsing. Copying and
 * archiving carry the two sets and keep an unset one distinct from an empty one.
 */
#include "http/NetHTTPResponseSerializer.h"
#include "http/NetClientStrings.h"

#include "platform/foundation/ErrorObject.h"
#include "platform/net/URLError.h"

using namespace qx;

std::optional<Error> errorWithUnderlyingError(const std::optional<Error>& error,
                                              const std::optional<Error>& underlying) {
    // With both present, error stays outermost and underlying goes beneath it. An underlying error
    // already stored there is kept, and the second argument is then dropped.
    if (!error) return underlying;
    if (!underlying || error->userInfo.contains(kUnderlyingErrorKey)) return error;
    Error combined = *error;
    combined.userInfo.set(kUnderlyingErrorKey, errorValue(*underlying));
    return combined;
}

bool errorHasResponseDecodeCode(const std::optional<Error>& error) {
    if (!error) return false;
    if (error->domain == NetURLResponseSerializationErrorDomain && error->code == -1016)
        return true;
    // The chain is followed because validateResponse puts a content-type error beneath a status
    // error: a -1011 wrapping a -1016 still answers true.
    if (const Error* underlying = qx::underlyingError(*error))
        return errorHasResponseDecodeCode(*underlying);
    return false;
}

std::shared_ptr<NetHTTPResponseSerializer> NetHTTPResponseSerializer::serializer() {
    return std::make_shared<NetHTTPResponseSerializer>();
}

NetHTTPResponseSerializer::NetHTTPResponseSerializer()
    : acceptableStatusCodes(statusCodesInRange(200, 100)) {}

// The end is exclusive: 200 and 100 give 200 to 299. A count of zero or less gives an empty set,
// which, unlike none, contains no acceptable code.
std::set<std::int64_t> NetHTTPResponseSerializer::statusCodesInRange(std::int64_t first,
                                                                     std::int64_t count) {
    std::set<std::int64_t> codes;
    for (std::int64_t c = first; c < first + count; ++c)
        codes.insert(c);
    return codes;
}

namespace {

Error validationError(std::int64_t code, std::string description,
                      const std::shared_ptr<HTTPURLResponse>& response, const Data& data) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(std::move(description)));
    if (response->url())
        info.set(kURLErrorFailingURLErrorKey, Value(response->url()->absoluteString()));
    info.set(NetNetworkingOperationFailingURLResponseErrorKey, Value(response));
    // An empty body leaves this key out, so code reading the error must allow for its absence.
    if (!data.empty()) info.set(NetNetworkingOperationFailingURLResponseDataErrorKey, Value(data));
    return Error(NetURLResponseSerializationErrorDomain, code, std::move(info));
}

} // namespace

bool NetHTTPResponseSerializer::validateResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                 const Data& data,
                                                 std::optional<Error>* error) const {
    // Without a response there is nothing to judge, and error stays untouched.
    if (!response) return true;
    bool valid = true;
    std::optional<Error> validation;
    const auto& mime = response->MIMEType();
    // A missing type is tolerated only with an empty body. If just application/json is accepted,
    // text/html fails with or without a body, while no type and zero bytes passes.
    if (acceptableContentTypes && !(mime && acceptableContentTypes->count(*mime)) &&
        !(!mime && data.empty())) {
        if (!data.empty() && response->url()) {
            std::string description =
                NetLocalizedString("Request failed: unacceptable content-type: %@");
            // A translation must keep the placeholder: otherwise find gives npos and replace
            // throws std::out_of_range.
            description.replace(description.find("%@"), 2, mime ? *mime : "(null)");
            validation = validationError(-1016, description, response, data);
        }
        valid = false;
    }
    if (acceptableStatusCodes && !acceptableStatusCodes->count(response->statusCode()) &&
        response->url()) {
        std::string description = NetLocalizedString("Request failed: %@ (%ld)");
        description.replace(description.find("%@"), 2,
                            HTTPURLResponse::localizedStringForStatusCode(response->statusCode()));
        description.replace(description.find("%ld"), 3, std::to_string(response->statusCode()));
        Error statusError = validationError(-1011, description, response, data);
        // For a 500 with an unaccepted text/html body, -1011 ends up outside and -1016 inside.
        // With an accepted type, validation is still none here and the status error stands alone.
        validation = errorWithUnderlyingError(statusError, validation);
        valid = false;
    }
    // On failure the slot is overwritten even when validation is none, which clears whatever the
    // caller had in it; on success it is not written.
    if (!valid && error) *error = validation;
    return valid;
}

bool NetHTTPResponseSerializer::passesGate(const std::shared_ptr<HTTPURLResponse>& response,
                                           const Data& data, std::optional<Error>* error) const {
    if (validateResponse(response, data, error)) return true;
    // The slot now holds what validateResponse wrote. A 404 with an accepted type leaves only
    // -1011, so parsing goes ahead; a -1016 anywhere in the chain stops it.
    return error && !errorHasResponseDecodeCode(*error);
}

Value NetHTTPResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    // The verdict is ignored on purpose of the contract: the bytes are returned either way, and
    // only error tells the caller about a mismatch.
    validateResponse(response, data, error);
    return Value(data);
}

void NetHTTPResponseSerializer::copyBaseInto(NetHTTPResponseSerializer& other) const {
    other.acceptableStatusCodes = acceptableStatusCodes;
    other.acceptableContentTypes = acceptableContentTypes;
}

// This creates the base class, so a subclass must override it to keep its own type and fields.
std::shared_ptr<NetHTTPResponseSerializer> NetHTTPResponseSerializer::copy() const {
    auto other = std::make_shared<NetHTTPResponseSerializer>();
    copyBaseInto(*other);
    return other;
}

Dictionary NetHTTPResponseSerializer::encodeWithCoder() const {
    Dictionary archive;
    // A set that is none writes no key, while an empty set writes an empty array; initWithCoder
    // relies on that difference.
    if (acceptableStatusCodes) {
        Array codes;
        for (auto c : *acceptableStatusCodes)
            codes.emplace_back(static_cast<long long>(c));
        archive.set("acceptableStatusCodes", Value(std::move(codes)));
    }
    if (acceptableContentTypes) {
        Array types;
        for (const auto& t : *acceptableContentTypes)
            types.emplace_back(t);
        archive.set("acceptableContentTypes", Value(std::move(types)));
    }
    return archive;
}

void NetHTTPResponseSerializer::initWithCoder(const Dictionary& archive) {
    // Resetting first means a key without an array ends as none, accepting everything, instead of
    // keeping the constructor's 200 to 299.
    acceptableStatusCodes.reset();
    if (const Array* codes = archive.get("acceptableStatusCodes").array()) {
        acceptableStatusCodes.emplace();
        for (const auto& c : *codes)
            acceptableStatusCodes->insert(c.int64Or());
    }
    acceptableContentTypes.reset();
    if (const Array* types = archive.get("acceptableContentTypes").array()) {
        acceptableContentTypes.emplace();
        for (const auto& t : *types)
            acceptableContentTypes->insert(t.stringOr());
    }
}
