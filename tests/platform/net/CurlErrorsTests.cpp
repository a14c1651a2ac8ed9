// Every libcurl failure a transfer can end with reaches callers as a specific URL error.
#include "platform/net/CurlErrors.h"
#include "platform/net/URLError.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace qx;

// Several libcurl codes share one URL error. Failures to send or receive, an empty reply, a
// partial file and a broken HTTP/2 stream all count as a lost connection, while a failed connect
// to the host or proxy has its own code. TLS failures stay split three ways: an untrusted server
// certificate, a rejected client certificate, and a failed handshake or cipher. A failed
// initialisation maps to the unknown error.
TEST(CurlErrors, MapsEachCurlFailureToASpecificURLError) {
    const struct {
        CURLcode curl;
        std::int64_t url;
    } table[] = {
        {CURLE_OPERATION_TIMEDOUT, URLErrorTimedOut},
        {CURLE_COULDNT_RESOLVE_HOST, URLErrorCannotFindHost},
        {CURLE_COULDNT_RESOLVE_PROXY, URLErrorCannotFindHost},
        {CURLE_COULDNT_CONNECT, URLErrorCannotConnectToHost},
        {CURLE_PROXY, URLErrorCannotConnectToHost},
        {CURLE_SEND_ERROR, URLErrorNetworkConnectionLost},
        {CURLE_RECV_ERROR, URLErrorNetworkConnectionLost},
        {CURLE_GOT_NOTHING, URLErrorNetworkConnectionLost},
        {CURLE_PARTIAL_FILE, URLErrorNetworkConnectionLost},
        {CURLE_HTTP2_STREAM, URLErrorNetworkConnectionLost},
        {CURLE_PEER_FAILED_VERIFICATION, URLErrorServerCertificateUntrusted},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLErrorServerCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, URLErrorSecureConnectionFailed},
        {CURLE_SSL_CIPHER, URLErrorSecureConnectionFailed},
        {CURLE_SSL_CLIENTCERT, URLErrorClientCertificateRejected},
        {CURLE_UNSUPPORTED_PROTOCOL, URLErrorUnsupportedURL},
        {CURLE_URL_MALFORMAT, URLErrorBadURL},
        {CURLE_TOO_MANY_REDIRECTS, URLErrorHTTPTooManyRedirects},
        // A header past libcurl's size limit comes back as its out-of-memory code.
        {CURLE_OUT_OF_MEMORY, URLErrorBadServerResponse},
        {CURLE_WEIRD_SERVER_REPLY, URLErrorBadServerResponse},
        {CURLE_BAD_CONTENT_ENCODING, URLErrorCannotDecodeContentData},
        {CURLE_FILESIZE_EXCEEDED, URLErrorDataLengthExceedsMaximum},
        {CURLE_READ_ERROR, URLErrorRequestBodyStreamExhausted},
        {CURLE_SEND_FAIL_REWIND, URLErrorRequestBodyStreamExhausted},
        {CURLE_WRITE_ERROR, URLErrorCannotWriteToFile},
        {CURLE_LOGIN_DENIED, URLErrorUserAuthenticationRequired},
        {CURLE_ABORTED_BY_CALLBACK, URLErrorCancelled},
        {CURLE_FAILED_INIT, URLErrorUnknown},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row, each named
    // by libcurl's text.
    for (const auto& row : table)
        EXPECT_EQ(urlErrorCodeForCurlCode(row.curl), row.url) << curl_easy_strerror(row.curl);
}

// Uses the out-of-memory code because its mapped meaning differs from libcurl's wording: callers
// see a bad server response, while the debug description keeps what libcurl said.
TEST(CurlErrors, TheErrorCarriesTheURLAndCurlsOwnText) {
    auto url = URL::parse("http://h/x");
    Error e = errorForCurlCode(CURLE_OUT_OF_MEMORY, url);
    EXPECT_EQ(e.domain, kURLErrorDomain);
    EXPECT_EQ(e.code, URLErrorBadServerResponse);
    // The failing URL travels as a string in userInfo, so a caller can tell which request failed
    // from the error alone.
    EXPECT_EQ(e.userInfo.get(kURLErrorFailingURLStringErrorKey).stringOr(), "http://h/x");
    EXPECT_EQ(e.userInfo.get("NSDebugDescription").stringOr(),
              curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    // A mapped code must bring its own readable description, not the general fallback sentence.
    EXPECT_NE(e.userInfo.get(kLocalizedDescriptionKey).stringOr(), "An unknown error occurred.");
}
