/*
 * Runs text through an ICU transform taken from a cache that belongs to the calling thread, so no
 * lock is needed. The text is converted to UTF-16, changed in place and converted back.
 */
#include "platform/foundation/Transliteration.h"

#include <map>
#include <memory>

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace qx {

std::optional<std::string> transliterate(std::string_view transformId, std::string_view text) {
    thread_local std::map<std::string, std::unique_ptr<icu::Transliterator>, std::less<>> cache;
    auto it = cache.find(transformId);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> created(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8(
                icu::StringPiece(transformId.data(), static_cast<int32_t>(transformId.size()))),
            UTRANS_FORWARD, status));
        // A failed id is cached as a null pointer, so later calls with it on this thread answer
        // nullopt without another attempt to compile it.
        if (U_FAILURE(status)) created.reset();
        it = cache.emplace(std::string(transformId), std::move(created)).first;
    }
    if (!it->second) return std::nullopt;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    it->second->transliterate(u);
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace qx
