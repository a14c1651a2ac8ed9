/*
 * Finds the locale a class names for its number texts and reads the number at the start of a text.
 */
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
    // A double holds every integer only up to 2^53, so 9007199254740993 would turn into
    // 9007199254740992; the integer is therefore taken from the scan, unsigned only when signed
    // gives none.
    d.integer = qx::numtext::exactInt64(scan);
    if (!d.integer) d.unsignedInteger = qx::numtext::exactUInt64(scan);
    return d;
}
