#include "sync/QXRequestSigning.h"

#include "model/QXAccountTools.h"
#include "model/QXDate.h"
#include "model/QXString.h"
#include "platform/foundation/AsciiCase.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"

using namespace qx;

namespace {

std::string headerText(const Value& value) {
    if (const std::string* text = value.string()) return *text;
    if (const Number* number = value.number()) return number->stringValue();
    return value.description();
}

} // namespace

const Value* QXRequestSigning::findHeader(const Dictionary& headers, std::string_view name) {
    std::string wanted = asciiLowercase(name);
    for (const auto& [field, value] : headers)
        if (field.size() == wanted.size() && asciiLowercase(field) == wanted) return &value;
    return nullptr;
}

void QXRequestSigning::setHeader(Dictionary& headers, const std::string& name, std::string value) {
    std::string wanted = asciiLowercase(name);
    for (const auto& field : headers.keys())
        if (field != name && field.size() == wanted.size() && asciiLowercase(field) == wanted)
            headers.remove(field);
    headers.set(name, Value(std::move(value)));
}

std::string QXRequestSigning::signatureInput(std::string_view url, std::string_view session,
                                             std::string_view timeStamp, std::string_view nonce,
                                             std::string_view bodyText) {
    std::string input;
    input.reserve(url.size() + session.size() + timeStamp.size() + nonce.size() + bodyText.size());
    input.append(url).append(session).append(timeStamp).append(nonce).append(bodyText);
    return input;
}

Dictionary QXRequestSigning::headers(bool isSing, const Dictionary& callerHeaders,
                                     const std::string& url, std::string_view bodyText) {
    Dictionary headers;
    for (const auto& [field, value] : callerHeaders)
        headers.set(field, Value(headerText(value)));
    if (isSing) {
        std::string timeStamp = QXDate::nowTimeInterVal();
        std::string nonce = QXHttpsRequest::randomString(QXHttpsRequest::kNonceLength);
        std::string session;
        if (const Value* given = findHeader(headers, "SessionId")) {
            // The caller's session is sent unchanged and signed as sent.
            session = given->stringOr();
        } else if (QXAccountTools::shouldHaveAccount()) {
            auto account = QXAccountTools::account();
            if (account && !account->session_id.empty()) {
                session = account->session_id;
                headers.set("SessionId", Value(session));
            }
        }
        std::string input = signatureInput(url, session, timeStamp, nonce, bodyText);
        setHeader(headers, "Signature", QXString::MD5ForLower32Bate(input));
        setHeader(headers, "Timestamp", std::move(timeStamp));
        setHeader(headers, "Nonce", std::move(nonce));
    }
    setHeader(headers, "DeviceId", QXDeviceHeaders::deviceId());
    setHeader(headers, "DeviceName", QXDeviceHeaders::deviceName());
    setHeader(headers, "OS", QXDeviceHeaders::kOS);
    setHeader(headers, "UserAgent", QXDeviceHeaders::kUserAgent);
    return headers;
}
