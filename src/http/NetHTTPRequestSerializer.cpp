/*
 * Builds URL requests from a method, a URL text and parameters, and keeps the headers and options
 * they share. requestWithMethod applies the changed options, then requestBySerializingRequest adds
 * the default headers and puts the parameters in the URL or the body, depending on the method.
 * multipartFormRequestWithMethod starts the same way but turns the parameters into form parts, and
 * requestWithMultipartFormRequest can write such a body stream to a file. headersLock_ covers the
 * default headers, not the options or the query settings.
 */
#include "http/NetHTTPRequestSerializer.h"
#include "http/NetQueryString.h"

#include "platform/crypto/Encoding.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Transliteration.h"

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

using namespace qx;

namespace {

// Turns a POSIX locale name into a language tag by cutting the encoding or modifier and swapping
// underscores: "de_DE.UTF-8" becomes "de-DE". Without "." or "@" the whole name is kept.
std::string languageTag(std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (auto& c : locale)
        if (c == '_') c = '-';
    return locale;
}

std::string executableName() {
    char path[4096];
    // readlink adds no end mark, so the text is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(s.rfind('/') + 1);
}

// The release uname gives is the running kernel's. On failure it is empty, and the agent text is
// still made.
std::string osVersion() {
    utsname u{};
    if (uname(&u) != 0) return {};
    return u.release;
}

bool isASCII(const std::string& s) {
    // The bytes must be unsigned: where char is signed, a byte of 0x80 or more would be negative
    // and pass the test.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Lists the languages with falling quality, as in "de-DE;q=1, en;q=0.9".
std::string acceptLanguage() {
    std::string out;
    float q = 1.0f;
    std::size_t index = 0;
    for (const auto& language : NetPreferredLanguages()) {
        q = 1.0f - static_cast<float>(index) * 0.1f;
        // "%0.1g" of the quality, with a point whatever the process locale.
        if (!out.empty()) out += ", ";
        out += language + ";q=" + numtext::formatGeneral(static_cast<double>(q), 1);
        ++index;
        // Tested after the append, so the entry at 0.5 is still written and the list ends at six
        // languages.
        if (q <= 0.5f) break;
    }
    return out;
}

std::string userAgent() {
    std::string name = executableName();
    if (name.empty()) return {};
    std::string agent = name + "/" + QX_VERSION + " (Mac OS X " + osVersion() + ")";
    // Kept as it is when the transform cannot be made.
    if (!isASCII(agent))
        agent = transliterate("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", agent).value_or(agent);
    return agent;
}

} // namespace

// Gathers languages in order of preference, the LANGUAGE list before one locale variable.
// LANGUAGE="de:en_US" with LANG="de_DE.UTF-8" and neither LC_ variable set gives de, en-US, de-DE.
// The result is never empty, so Accept-Language has a value to send.
std::vector<std::string> NetPreferredLanguages() {
    std::vector<std::string> out;
    auto add = [&](const std::string& locale) {
        if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
            return;
        std::string tag = languageTag(locale);
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ':'))
            add(item);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) {
            add(v);
            // The first variable that is set and not empty ends the search, even when add refuses
            // it: LC_ALL=C hides LANG=de_DE.
            break;
        }
    if (out.empty()) out.push_back("en");
    return out;
}

std::shared_ptr<NetHTTPRequestSerializer> NetHTTPRequestSerializer::serializer() {
    return std::make_shared<NetHTTPRequestSerializer>();
}

NetHTTPRequestSerializer::NetHTTPRequestSerializer() {
    mutableHTTPRequestHeaders_.set("Accept-Language", acceptLanguage());
    std::string agent = userAgent();
    if (!agent.empty()) mutableHTTPRequestHeaders_.set("User-Agent", agent);
}

// These names tie the options together: each setter reports its own to markChanged, and
// requestWithMethod looks it up in changed_ before applying the value. A new option needs an entry
// here, a setter and a line there.
const std::vector<std::string>& NetHTTPRequestSerializer::observedRequestKeyPaths() {
    static const std::vector<std::string> paths{
        "allowsCellularAccess",    "cachePolicy",        "HTTPShouldHandleCookies",
        "HTTPShouldUsePipelining", "networkServiceType", "timeoutInterval"};
    return paths;
}

void NetHTTPRequestSerializer::setAllowsCellularAccess(bool v) {
    allowsCellularAccess_ = v;
    markChanged("allowsCellularAccess");
}
void NetHTTPRequestSerializer::setCachePolicy(std::uint64_t v) {
    cachePolicy_ = v;
    markChanged("cachePolicy");
}
void NetHTTPRequestSerializer::setHTTPShouldHandleCookies(bool v) {
    HTTPShouldHandleCookies_ = v;
    markChanged("HTTPShouldHandleCookies");
}
void NetHTTPRequestSerializer::setHTTPShouldUsePipelining(bool v) {
    HTTPShouldUsePipelining_ = v;
    markChanged("HTTPShouldUsePipelining");
}
void NetHTTPRequestSerializer::setNetworkServiceType(std::uint64_t v) {
    networkServiceType_ = v;
    markChanged("networkServiceType");
}
void NetHTTPRequestSerializer::setTimeoutInterval(double v) {
    timeoutInterval_ = v;
    markChanged("timeoutInterval");
}

HTTPHeaders NetHTTPRequestSerializer::HTTPRequestHeaders() const {
    std::shared_lock lock(headersLock_);
    return mutableHTTPRequestHeaders_;
}

void NetHTTPRequestSerializer::setValue(std::optional<std::string> value,
                                        const std::string& field) {
    std::unique_lock lock(headersLock_);
    mutableHTTPRequestHeaders_.set(field, std::move(value));
}

std::optional<std::string>
NetHTTPRequestSerializer::valueForHTTPHeaderField(const std::string& field) const {
    std::shared_lock lock(headersLock_);
    return mutableHTTPRequestHeaders_.value(field);
}

void NetHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(
    const std::string& username, const std::string& password) {
    // The Basic scheme joins both with a colon before encoding: "user:pass" becomes
    // "dXNlcjpwYXNz". The receiver splits at the first colon, so a user name cannot contain one.
    std::string credentials = username + ":" + password;
    setValue("Basic " + crypto::base64Encode(dataFromString(credentials)), "Authorization");
}

void NetHTTPRequestSerializer::clearAuthorizationHeader() {
    setValue(std::nullopt, "Authorization");
}

void NetHTTPRequestSerializer::setQueryStringSerializationWithStyle(std::uint64_t style) {
    queryStringSerializationStyle_ = style;
    // A block takes precedence over a style, so it has to go for the style to count.
    queryStringSerialization_ = nullptr;
}

void NetHTTPRequestSerializer::setQueryStringSerializationWithBlock(
    QueryStringSerialization block) {
    queryStringSerialization_ = std::move(block);
}

std::optional<URLRequest> NetHTTPRequestSerializer::requestWithMethod(const std::string& method,
                                                                      const std::string& URLString,
                                                                      const Value& parameters,
                                                                      Error* error) {
    URLRequest request(URL::parse(URLString));
    request.httpMethod = method;
    for (const auto& keyPath : observedRequestKeyPaths()) {
        // An option not marked as changed is skipped, which leaves the request's own default in
        // place.
        if (!changed_.count(keyPath)) continue;
        if (keyPath == "allowsCellularAccess") request.allowsCellularAccess = allowsCellularAccess_;
        if (keyPath == "cachePolicy") request.cachePolicy = cachePolicy_;
        if (keyPath == "HTTPShouldHandleCookies")
            request.HTTPShouldHandleCookies = HTTPShouldHandleCookies_;
        if (keyPath == "HTTPShouldUsePipelining")
            request.HTTPShouldUsePipelining = HTTPShouldUsePipelining_;
        if (keyPath == "networkServiceType") request.networkServiceType = networkServiceType_;
        if (keyPath == "timeoutInterval") request.timeoutInterval = timeoutInterval_;
    }
    return requestBySerializingRequest(std::move(request), parameters, error);
}

// Fills in the default headers the request lacks; a field already on it wins. The lock is held
// through the loop, as the entries come straight from the member.
void NetHTTPRequestSerializer::applyDefaultHeaders(URLRequest& request) const {
    std::shared_lock lock(headersLock_);
    const auto& defaults = mutableHTTPRequestHeaders_.entries();
    HTTPHeaders& fields = request.allHTTPHeaderFields;
    // Room for them all at once; a field the request has is looked up, not copied out.
    fields.reserve(fields.entries().size() + defaults.size());
    for (const auto& [field, value] : defaults)
        if (!fields.contains(field)) fields.set(field, value);
}

bool NetHTTPRequestSerializer::encodesParametersInURI(const URLRequest& request) const {
    std::string method = request.httpMethod;
    // Upper-cased by hand for ASCII letters only, so "get" counts as "GET" whatever the locale.
    for (auto& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return HTTPMethodsEncodingParametersInURI.count(method) > 0;
}

// Headers go on first, so a default Content-Type counts as present further down. The parameters
// become query text through the block if one is set, otherwise by the style; nil parameters give
// no query.
std::optional<URLRequest>
NetHTTPRequestSerializer::requestBySerializingRequest(URLRequest request, const Value& parameters,
                                                      Error* error) {
    applyDefaultHeaders(request);
    std::optional<std::string> query;
    if (!parameters.isNil()) {
        if (queryStringSerialization_) {
            Error serializationError;
            bool failed = false;
            // The block gets a fresh error, so whatever the caller's held before is not taken for
            // a failure. A failure is told by its domain, and the text returned with it is
            // dropped.
            Error* out = &serializationError;
            query = queryStringSerialization_(request, parameters, out);
            failed = !serializationError.domain.empty();
            if (failed) {
                setError(error, serializationError);
                return std::nullopt;
            }
        } else if (queryStringSerializationStyle_ == 0) {
            query = queryStringFromParameters(parameters);
        }
    }
    if (encodesParametersInURI(request)) {
        if (query && !query->empty() && request.url) {
            // "/list?a=1" with "b=2" becomes "/list?a=1&b=2"; a URL without a query of its own
            // gets "?b=2".
            std::string separator = request.url->query() ? "&" : "?";
            request.url = URL::parse(request.url->absoluteString() + separator + *query);
        }
        return request;
    }
    // A type set by the caller or the default headers is kept. Without parameters the body is set
    // all the same, to no bytes.
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = dataFromString(query.value_or(""));
    return request;
}

std::optional<URLRequest> NetHTTPRequestSerializer::multipartFormRequestWithMethod(
    const std::string& method, const std::string& URLString, const Value& parameters,
    const std::function<void(NetMultipartFormData&)>& block, Error* error) {
    // Passes no parameters on, since they travel as parts and must not appear in the URL or a
    // form-encoded body too.
    auto request = requestWithMethod(method, URLString, Value(), error);
    if (!request) return std::nullopt;
    NetStreamingMultipartFormData formData(*request, 4);
    for (const auto& pair : queryStringPairsFromDictionary(parameters)) {
        // No parameters flatten to one pair of nothing, which makes no part: a value that is
        // absent has no bytes (its description would be the text "(null)").
        if (pair.value.isNil()) continue;
        // Stays empty for a null value, which makes a part with a name and no bytes; raw data goes
        // in unchanged.
        Data data;
        if (const Data* bytes = pair.value.data())
            data = *bytes;
        else if (!pair.value.isNull())
            data = dataFromString(pair.value.description());
        formData.appendPartWithFormData(data, pair.field.description());
    }
    if (block) block(formData);
    return formData.requestByFinalizingMultipartFormData();
}

// Returns at once while a background queue writes the body stream to the file. The returned copy
// has no stream, because that block consumes it; the file is ready only when the handler is
// called, on the main queue, without an error. A request without a stream leaves an empty file and
// reports no error.
URLRequest NetHTTPRequestSerializer::requestWithMultipartFormRequest(
    const URLRequest& request, const URL& fileURL,
    std::function<void(std::optional<Error>)> completionHandler) {
    std::shared_ptr<InputStream> input = request.httpBodyStream;
    std::string path = fileURL.decodedPath();
    dispatch::Queue::global(dispatch::Priority::Default)->async([input, path, completionHandler] {
        std::optional<Error> failure;
        std::ofstream output(path, std::ios::binary | std::ios::trunc);
        if (!output) {
            failure = Error("NSPOSIXErrorDomain", errno,
                            Dictionary{{kLocalizedDescriptionKey, Value("Cannot open " + path)}});
        } else if (input) {
            // A stream fed from elsewhere may have no bytes yet: this global-queue block waits
            // for its bytes-available handler rather than stopping early or asking again.
            struct Arrival {
                std::mutex mutex;
                std::condition_variable cv;
                bool signalled = false;
            };
            auto arrival = std::make_shared<Arrival>();
            // Set before open, so bytes that arrive straight away are not missed.
            input->setBytesAvailableHandler([arrival] {
                std::lock_guard lock(arrival->mutex);
                arrival->signalled = true;
                arrival->cv.notify_all();
            });
            input->open();
            std::uint8_t buffer[1024];
            while (input->hasBytesAvailable()) {
                std::int64_t n = input->read(buffer, sizeof buffer);
                if (n < 0) {
                    failure = input->streamError().value_or(Error("NSPOSIXErrorDomain", EIO));
                    break;
                }
                if (n == 0 && !input->isAtEnd()) {
                    std::unique_lock lock(arrival->mutex);
                    // The flag keeps a signal that came between the read and this wait; it is
                    // cleared afterwards so that the next wait needs a new arrival.
                    arrival->cv.wait(lock, [&] { return arrival->signalled; });
                    arrival->signalled = false;
                    continue;
                }
                if (n == 0) break;
                output.write(reinterpret_cast<const char*>(buffer), n);
                if (!output) {
                    failure = Error(
                        "NSPOSIXErrorDomain", EIO,
                        Dictionary{{kLocalizedDescriptionKey, Value("Cannot write " + path)}});
                    break;
                }
            }
            input->setBytesAvailableHandler(nullptr);
            input->close();
        }
        // Closing writes out what is still buffered, so it comes before the handler is posted.
        output.close();
        if (completionHandler)
            dispatch::Queue::main()->async(
                [completionHandler, failure] { completionHandler(failure); });
    });
    URLRequest copy = request;
    copy.httpBodyStream.reset();
    return copy;
}

// Carries over the headers and the query settings, but not the options or their change marks. Just
// this object's headers are locked: in copy() the other object is new and no other thread knows
// it.
void NetHTTPRequestSerializer::copyBaseInto(NetHTTPRequestSerializer& other) const {
    {
        std::shared_lock lock(headersLock_);
        other.mutableHTTPRequestHeaders_ = mutableHTTPRequestHeaders_;
    }
    other.queryStringSerializationStyle_ = queryStringSerializationStyle_;
    other.queryStringSerialization_ = queryStringSerialization_;
}

std::shared_ptr<NetHTTPRequestSerializer> NetHTTPRequestSerializer::copy() const {
    auto other = std::make_shared<NetHTTPRequestSerializer>();
    copyBaseInto(*other);
    return other;
}

// Archives the headers and the style; a query block is not part of it.
Dictionary NetHTTPRequestSerializer::encodeWithCoder() const {
    Dictionary headers;
    HTTPHeaders snapshot = HTTPRequestHeaders();
    for (const auto& [field, value] : snapshot.entries())
        headers.set(field, Value(value));
    return Dictionary{{"mutableHTTPRequestHeaders", Value(std::move(headers))},
                      {"queryStringSerializationStyle",
                       Value(static_cast<unsigned long long>(queryStringSerializationStyle_))}};
}

// Replaces all headers when the archive has them and leaves the present ones otherwise. A missing
// style reads as 0.
void NetHTTPRequestSerializer::initWithCoder(const Dictionary& archive) {
    if (const Dictionary* headers = archive.get("mutableHTTPRequestHeaders").dictionary()) {
        HTTPHeaders map;
        for (const auto& [field, value] : *headers)
            map.set(field, value.stringOr());
        std::unique_lock lock(headersLock_);
        mutableHTTPRequestHeaders_ = std::move(map);
    }
    queryStringSerializationStyle_ =
        static_cast<std::uint64_t>(archive.get("queryStringSerializationStyle").int64Or(0));
}
