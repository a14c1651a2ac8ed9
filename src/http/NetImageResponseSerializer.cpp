/*
 * Turns a response body into a decoded image once the inherited gate has accepted the response.
 * The constructor sets the image content types that count as acceptable, and a refused response or
 * undecodable body gives an empty value.
 */
#include "http/NetImageResponseSerializer.h"

#include "platform/image/Image.h"
#include "platform/net/URLError.h"

using namespace qx;

NetImageResponseSerializer::NetImageResponseSerializer() {
    acceptableContentTypes = std::set<std::string>{
        "image/tiff",   "image/jpeg", "image/gif",   "image/png",       "image/ico",
        "image/x-icon", "image/bmp",  "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"};
}

Value NetImageResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!passesGate(response, data, error)) return Value();
    if (auto image = Image::decode(data)) return Value(image);
    // An error already in the slot after the gate is kept; the decoding error is written only into
    // an empty slot.
    if (error && !*error)
        *error =
            makeURLError(URLErrorCannotDecodeContentData, response ? response->url() : std::nullopt,
                         "The image data could not be decoded.");
    return Value();
}

std::shared_ptr<NetHTTPResponseSerializer> NetImageResponseSerializer::copy() const {
    auto other = std::make_shared<NetImageResponseSerializer>();
    copyBaseInto(*other);
    return other;
}
