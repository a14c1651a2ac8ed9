#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

// The header fields of one request, over the exact text that is sent: the URL as sent and the
// body bytes as sent. QXHttpsRequest's sing/signStr are this with the parameters' JSON text.
class QXRequestSigning {
public:
    static qx::Dictionary headers(bool isSing, const qx::Dictionary& callerHeaders,
                                  const std::string& url, std::string_view bodyText);
    // The same, signed with `storedSession` as the stored account's session (read once by a
    // caller that also tags the request with it).
    static qx::Dictionary headers(bool isSing, const qx::Dictionary& callerHeaders,
                                  const std::string& url, std::string_view bodyText,
                                  const std::string& storedSession);
    // Signs `fields` (made by headers() for this URL over another body) again over bodyText:
    // the same session, time stamp and nonce; only "Signature" changes, in its place. For
    // signed requests only (an unsigned one may carry a caller's own "Signature").
    static void signBody(qx::Dictionary& fields, const std::string& url, std::string_view bodyText);
    // The stored account's session id ("" when none).
    static std::string storedSession();
    static std::string signatureInput(std::string_view url, std::string_view session,
                                      std::string_view timeStamp, std::string_view nonce,
                                      std::string_view bodyText);
    // Sets a field, first removing a field of the same name in another case.
    static void setHeader(qx::Dictionary& headers, const std::string& name, std::string value);
    // The value of a field named without regard to case; nullptr when absent.
    static const qx::Value* findHeader(const qx::Dictionary& headers, std::string_view name);
};
