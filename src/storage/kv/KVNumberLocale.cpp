#include "storage/kv/KVNumberLocale.h"

#include "platform/foundation/LocaleNumber.h"
#include "storage/kv/KVClassHooks.h"

std::optional<std::string> KVNumberLocale::kv_numberLocale(const qx::runtime::ClassInfo& cls) {
    auto hook = KVClassHooks::find(&cls, &KVClassHooks::kv_numberLocale);
    if (!hook) return std::nullopt;
    std::string locale = hook();
    if (locale.empty()) return std::nullopt;
    return locale;
}

std::optional<KVNumberLocale::Decimal>
KVNumberLocale::parseDecimal(const std::string& text, const std::optional<std::string>& localeId) {
    qx::numtext::NumberScan scan = qx::LocaleNumber::scanNumber(text, localeId.value_or(""));
    if (scan.length == 0) return std::nullopt;
    Decimal d;
    d.value = scan.value;
    constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;
    if (scan.integral && !scan.magnitudeOverflow) {
        if (!scan.negative && scan.magnitude < kLimit)
            d.integer = static_cast<std::int64_t>(scan.magnitude);
        else if (scan.negative && scan.magnitude <= kLimit)
            d.integer =
                scan.magnitude == kLimit ? INT64_MIN : -static_cast<std::int64_t>(scan.magnitude);
        else if (!scan.negative)
            d.unsignedInteger = scan.magnitude;
    }
    return d;
}
