#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// Percent-escapes (upper-case hex) every byte but ASCII letters, digits and the characters in
// kept; a UTF-8 sequence is escaped byte by byte.
std::string percentEncode(std::string_view text, std::string_view kept);

// An absolute URL. The text given to parse() is kept as the absolute string (as written, not
// normalised); its parts are read through libcurl's URL parser.
class URL {
public:
    // None when the text is not an absolute URL (no scheme, spaces, bad port...).
    static std::optional<URL> parse(std::string_view text);
    // Resolves a possibly relative reference against base by the usual relative-URL rules.
    static std::optional<URL> parse(std::string_view text, const URL& base);
    // A file URL for an absolute path.
    static URL fileURL(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; } // lower case
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // The port a connection goes to: the one written, else the scheme's (443 for https, 80
    // for http), else 0.
    int effectivePort() const;
    // Same scheme, host (any case) and connection port: where a credential given for one may
    // be sent to the other.
    bool isSameOrigin(const URL& other) const;
    // The path as written (percent escapes kept); "" when there is none.
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool isFileURL() const { return scheme_ == "file"; }
    // The path with percent escapes decoded (a file URL's file system path).
    std::string decodedPath() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    // The URL with "/" appended to a non-empty path that lacks it.
    URL appendingTrailingSlash() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    static std::optional<URL> fromCurl(void* handle, std::string text);
    std::string text_, scheme_, host_, path_;
    std::optional<int> port_;
    std::optional<std::string> query_, fragment_;
};

} // namespace qx
