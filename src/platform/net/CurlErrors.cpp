/*
 * Translates libcurl result codes into URL loading errors in two steps: a switch folds related
 * codes into one error number, then errorForCurlCode() wraps that number in an Error for the URL
 * and attaches libcurl's text. Several codes share a result, so the number alone does not tell
 * which libcurl code it came from. Neither function keeps state between calls.
 */
#include "platform/net/CurlErrors.h"
#include "platform/net/URLError.h"

#include <curl/curl.h>

namespace qx {

std::int64_t urlErrorCodeForCurlCode(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_PROXY:
    case CURLE_QUIC_CONNECT_ERROR:
        return URLErrorCannotConnectToHost;
    // Failures while data was being exchanged, such as a body that ended early
    // (CURLE_PARTIAL_FILE), are kept apart from the group above, where no connection was
    // established.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_AGAIN:
    case CURLE_UNRECOVERABLE_POLL:
        return URLErrorNetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
        return URLErrorServerCertificateUntrusted;
    // These concern the certificate this side presents, not the server's.
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
        return URLErrorClientCertificateRejected;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return URLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
        return URLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLErrorBadURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorHTTPTooManyRedirects;
    // libcurl refuses a response it cannot hold (a header line past its limit, say) with its
    // out-of-memory code: that is the server's fault, not the process's memory.
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR:
        return URLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return URLErrorDataLengthExceedsMaximum;
    // A libcurl read error is about reading the request body locally, not about the network; a
    // failed rewind means the body could not be sent a second time.
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND:
        return URLErrorRequestBodyStreamExhausted;
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        return URLErrorCannotWriteToFile;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return URLErrorUserAuthenticationRequired;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCancelled;
    // CURLE_OK has no case of its own and lands here too.
    default:
        return URLErrorUnknown;
    }
}

Error errorForCurlCode(int curlCode, const std::optional<URL>& url) {
    Error e = makeURLError(urlErrorCodeForCurlCode(curlCode), url);
    // The text keeps apart what the number merges: an unresolved host and an unresolved proxy both
    // give URLErrorCannotFindHost, but libcurl describes them differently.
    e.userInfo.set("NSDebugDescription",
                   Value(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
    return e;
}

} // namespace qx
