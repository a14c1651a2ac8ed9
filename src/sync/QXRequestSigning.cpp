/*
 * Builds a request's headers and, when asked, signs them over the address, session, time, nonce
 * and body. headers() makes the full set in one pass. signBody() computes the signature again for
 * another body text from the fields already there, so it belongs after headers(). Names are
 * matched without regard to case throughout, so a caller's own spelling is found and not doubled.
 */
#include "sync/QXRequestSigning.h"

#include "model/QXDate.h"
#include "model/QXString.h"
#include "platform/foundation/AsciiCase.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXStoredAccount.h"

using namespace qx;

namespace {

// Caller values become text here, so that what is signed later is the same text that is sent.
std::string headerText(const Value& value) {
    if (const std::string* text = value.string()) return *text;
    if (const Number* number = value.number()) return number->stringValue();
    return value.description();
}

} // namespace

std::string QXRequestSigning::storedSession() {
    const auto account = QXStoredAccount::current();
    return account ? account->session_id : std::string();
}

// The pointer leads into `headers` and must not be kept across a change of that dictionary.
const Value* QXRequestSigning::findHeader(const Dictionary& headers, std::string_view name) {
    std::string wanted = asciiLowercase(name);
    for (const auto& [field, value] : headers)
        if (field.size() == wanted.size() && asciiLowercase(field) == wanted) return &value;
    return nullptr;
}

void QXRequestSigning::setHeader(Dictionary& headers, const std::string& name, std::string value) {
    std::string wanted = asciiLowercase(name);
    // Other spellings go first: setting "Signature" where "signature" exists leaves one header,
    // not two with different values.
    for (const auto& field : headers.keys())
        if (field != name && field.size() == wanted.size() && asciiLowercase(field) == wanted)
            headers.remove(field);
    headers.set(name, Value(std::move(value)));
}

// The order is fixed and nothing separates the parts: "u", "s", "1", "n" and "{}" give "us1n{}".
// Both signing paths build their input here, so they cannot drift apart.
std::string QXRequestSigning::signatureInput(std::string_view url, std::string_view session,
                                             std::string_view timeStamp, std::string_view nonce,
                                             std::string_view bodyText) {
    std::string input;
    input.reserve(url.size() + session.size() + timeStamp.size() + nonce.size() + bodyText.size());
    input.append(url).append(session).append(timeStamp).append(nonce).append(bodyText);
    return input;
}

void QXRequestSigning::signBody(Dictionary& fields, const std::string& url,
                                std::string_view bodyText) {
    const Value* signature = findHeader(fields, "Signature");
    // Headers without a signature belong to an unsigned request and stay unsigned.
    if (!signature) return;
    // A missing field counts as empty text, as a missing session does in headers(). Time and nonce
    // are reused, not renewed, so the new signature matches the headers already set.
    auto text = [&](const char* name) {
        const Value* value = findHeader(fields, name);
        return value ? value->stringOr() : std::string();
    };
    std::string input =
        signatureInput(url, text("SessionId"), text("Timestamp"), text("Nonce"), bodyText);
    setHeader(fields, "Signature", QXString::MD5ForLower32Bate(input));
}

Dictionary QXRequestSigning::headers(bool isSing, const Dictionary& callerHeaders,
                                     const std::string& url, std::string_view bodyText) {
    // The stored account is looked up for signed requests alone.
    return headers(isSing, callerHeaders, url, bodyText, isSing ? storedSession() : std::string());
}

Dictionary QXRequestSigning::headers(bool isSing, const Dictionary& callerHeaders,
                                     const std::string& url, std::string_view bodyText,
                                     const std::string& storedSession) {
    Dictionary headers;
    for (const auto& [field, value] : callerHeaders)
        headers.set(field, Value(headerText(value)));
    if (isSing) {
        std::string timeStamp = QXDate::nowTimeInterVal();
        std::string nonce = QXHttpsRequest::randomString(QXHttpsRequest::kNonceLength);
        std::string session;
        // A SessionId given by the caller wins even when it is empty; the stored one is then not
        // used.
        if (const Value* given = findHeader(headers, "SessionId")) {
            // The caller's session is sent unchanged and signed as sent.
            session = given->stringOr();
        } else if (!storedSession.empty()) {
            // With no session from either side, no SessionId header is added and the signature
            // covers an empty one.
            session = storedSession;
            headers.set("SessionId", Value(session));
        }
        // The input is built before the time and nonce are moved into their headers below, which
        // leaves both strings unusable.
        std::string input = signatureInput(url, session, timeStamp, nonce, bodyText);
        setHeader(headers, "Signature", QXString::MD5ForLower32Bate(input));
        setHeader(headers, "Timestamp", std::move(timeStamp));
        setHeader(headers, "Nonce", std::move(nonce));
    }
    // Set last and for unsigned requests too, so these four replace whatever the caller gave under
    // the same names.
    setHeader(headers, "DeviceId", QXDeviceHeaders::deviceId());
    setHeader(headers, "DeviceName", QXDeviceHeaders::deviceName());
    setHeader(headers, "OS", QXDeviceHeaders::kOS);
    setHeader(headers, "UserAgent", QXDeviceHeaders::kUserAgent);
    return headers;
}
