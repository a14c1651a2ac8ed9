/*
 * Builds the errors that URL loading reports: a code, a readable description and, when known, the
 * URL that failed. A switch maps codes to fixed English texts, and makeURLError turns to it only
 * when its caller brings no text of its own. Neither function keeps state, so calls need no
 * particular order.
 */
#include "platform/net/URLError.h"

namespace qx {
namespace {

const char* defaultDescription(std::int64_t code) {
    switch (code) {
    case URLErrorCancelled:
        return "cancelled";
    case URLErrorBadURL:
        return "unsupported URL";
    case URLErrorTimedOut:
        return "The request timed out.";
    case URLErrorUnsupportedURL:
        return "unsupported URL";
    case URLErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case URLErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case URLErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case URLErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case URLErrorBadServerResponse:
        return "The server returned a bad response.";
    case URLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case URLErrorUserAuthenticationRequired:
        return "The user needs to authenticate.";
    case URLErrorCannotDecodeContentData:
        return "The content of the response could not be decoded.";
    case URLErrorCannotParseResponse:
        return "The response could not be parsed.";
    case URLErrorDataLengthExceedsMaximum:
        return "The resource exceeds the maximum size.";
    case URLErrorClientCertificateRejected:
        return "The server did not accept the certificate.";
    case URLErrorCannotWriteToFile:
        return "The file could not be written.";
    case URLErrorRequestBodyStreamExhausted:
        return "The request body stream could not be read.";
    // Enum codes without a case of their own, such as -1009 or -2000, get this text, and so does a
    // number outside the enum.
    default:
        return "An unknown error occurred.";
    }
}

} // namespace

Error makeURLError(std::int64_t code, const std::optional<URL>& url, std::string description) {
    Dictionary info;
    // An empty description counts as none given: code -1001 with no text reads "The request timed
    // out."
    info.set(kLocalizedDescriptionKey,
             Value(description.empty() ? std::string(defaultDescription(code)) : description));
    // Without a URL both keys stay absent, so readers must allow for that. Both hold the same
    // text, not a URL object; URLSession::downloadTaskWithResumeData looks up the second one to
    // name its task's URL.
    if (url) {
        info.set(kURLErrorFailingURLErrorKey, Value(url->absoluteString()));
        info.set(kURLErrorFailingURLStringErrorKey, Value(url->absoluteString()));
    }
    return Error(kURLErrorDomain, code, std::move(info));
}

} // namespace qx
