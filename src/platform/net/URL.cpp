/*
 * Splits absolute URLs into parts with libcurl's parser while keeping the text as it was written.
 * Both parse() overloads end in fromCurl(), the relative one after curl has joined the reference
 * to its base; fileURL() fills the fields itself. The path accessors work on the stored path,
 * decoding its escapes first, and the last parse result is kept for each thread.
 */
#include "platform/net/URL.h"

#include "platform/crypto/Encoding.h"
#include "platform/foundation/AsciiCase.h"

#include <curl/curl.h>

#include <memory>

namespace qx {
namespace {

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

// None when curl reports the part as absent. The string curl allocates is copied and then released
// with curl_free.
std::optional<std::string> part(CURLU* h, CURLUPart which) {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s = out;
    curl_free(out);
    return s;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two more characters after the percent sign. A malformed or cut-off escape is
        // copied as it stands: "%41%4" becomes "A%4".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = crypto::hexDigitValue(s[i + 1]), lo = crypto::hexDigitValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

} // namespace

std::string percentEncode(std::string_view text, std::string_view kept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // A zero byte is escaped even if kept contains one. A space (0x20) becomes "%20".
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<URL> URL::fromCurl(void* handle, std::string text) {
    auto* h = static_cast<CURLU*>(handle);
    URL url;
    url.text_ = std::move(text);
    url.scheme_ = part(h, CURLUPART_SCHEME).value_or("");
    url.host_ = part(h, CURLUPART_HOST).value_or("");
    // With no flags passed, curl gives a port only when the text has one, so port_ stays empty for
    // a scheme's default.
    if (auto p = part(h, CURLUPART_PORT)) url.port_ = std::stoi(*p);
    url.query_ = part(h, CURLUPART_QUERY);
    url.fragment_ = part(h, CURLUPART_FRAGMENT);
    // The path as written in the text: curl adds "/" to an empty path, which the text lacks.
    std::string_view t = url.text_;
    auto schemeEnd = t.find(':');
    std::string_view rest = t.substr(schemeEnd + 1);
    if (rest.substr(0, 2) == "//") {
        // The search starts after the "//", so the authority ends at the first slash, query or
        // fragment mark. For "//host?q" rest becomes "?q" and the path is empty.
        auto slash = rest.find_first_of("/?#", 2);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    url.path_ = std::string(rest.substr(0, rest.find_first_of("?#")));
    return url;
}

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The result depends on the text alone, and a request's URL is read again as it goes
    // from the session manager through the serializer: the last answer on this thread is
    // kept so that the second read costs a string compare instead of curl's parser.
    thread_local std::string lastText;
    thread_local std::optional<URL> lastURL;
    // An empty lastText means nothing has been kept yet. A failed parse is kept too, so bad text
    // is refused again without calling curl.
    if (!lastText.empty() && text == lastText) return lastURL;
    UrlHandle u;
    std::string s(text);
    std::optional<URL> url;
    // The flag also admits schemes that curl itself cannot transfer.
    if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
        url = fromCurl(u.h, s);
    lastText = std::move(s);
    lastURL = url;
    return url;
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) {
    UrlHandle u;
    // Order matters: setting a relative reference on a handle that already holds a URL makes curl
    // resolve it. Path "/a/b" with reference "c" gives "/a/c".
    if (curl_url_set(u.h, CURLUPART_URL, base.text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    std::string s(text);
    if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto full = part(u.h, CURLUPART_URL);
    if (!full) return std::nullopt;
    // Reading the joined text again makes it the absolute string and takes the path from it.
    return parse(*full);
}

URL URL::fileURL(std::string_view path) {
    // "%", "?" and "#" are not in the kept set, so they are escaped and cannot start a query or
    // fragment; decodedPath() gives the original path back.
    std::string text = "file://" + percentEncode(path, "/-._~!$&'()*+,;=:@");
    URL url;
    url.text_ = text;
    url.scheme_ = "file";
    url.path_ = text.substr(7);
    return url;
}

std::string URL::decodedPath() const {
    return percentDecode(path_);
}

int URL::effectivePort() const {
    if (port_) return *port_;
    if (scheme_ == "https") return 443;
    if (scheme_ == "http") return 80;
    return 0;
}

bool URL::isSameOrigin(const URL& other) const {
    // Ports are compared after defaults are filled in, so https without a port matches https with
    // 443.
    return scheme_ == other.scheme_ && effectivePort() == other.effectivePort() &&
           asciiLowercase(host_) == asciiLowercase(other.host_);
}

std::string URL::lastPathComponent() const {
    std::string p = decodedPath();
    // Trailing slashes are dropped, but a lone "/" stays and is returned as the name: "/a/b/"
    // gives "b", "/" gives "/".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : (p.size() == 1 ? p : p.substr(slash + 1));
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

URL URL::appendingTrailingSlash() const {
    if (path_.empty() || path_.back() == '/') return *this;
    // The slash goes before any query or fragment, so "/a?x=1" becomes "/a/?x=1". The search
    // starts past "//" when there is one.
    std::string head = text_.substr(
        0, text_.find_first_of("?#",
                               text_.find("//") == std::string::npos ? 0 : text_.find("//") + 2));
    std::string tail = text_.substr(head.size());
    return parse(head + "/" + tail).value_or(*this);
}

} // namespace qx
