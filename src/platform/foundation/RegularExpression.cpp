#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qx {

namespace {

// Enough for every fixed expression of the program; arbitrary callers cannot grow it for ever.
constexpr std::size_t kMaxCachedPatterns = 256;

icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Compiled expressions are immutable and shared by all threads; matchers are made per call.
// An expression that does not compile is kept as none.
std::shared_ptr<const icu::RegexPattern> compiled(std::string_view pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const icu::RegexPattern>, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<const icu::RegexPattern> regex(
        icu::RegexPattern::compile(unicode(pattern), 0, parseError, status));
    if (U_FAILURE(status)) regex.reset();
    if (cache.size() >= kMaxCachedPatterns) cache.clear();
    return cache.emplace(std::string(pattern), std::move(regex)).first->second;
}

} // namespace

bool matchesRegularExpression(std::string_view text, std::string_view pattern) {
    auto regex = compiled(pattern);
    if (!regex) return false;
    icu::UnicodeString input = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // matches() requires the whole text to match.
    bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

} // namespace qx
