/*
 * Converts between Date and text through an ICU formatter built once in the constructor. Date
 * counts seconds and ICU counts milliseconds, so each conversion scales by 1000. The mutex is
 * needed even in const methods, because ICU changes the formatter's calendar while it works. If
 * the pattern was refused, the methods return empty results.
 */
#include "platform/foundation/DateFormatter.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <mutex>

namespace qx {

struct DateFormatter::Impl {
    std::mutex mutex;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

namespace {

icu::TimeZone* makeZone(const std::optional<std::string>& name) {
    // detectHostTimeZone reads TZ afresh, unlike ICU's cached default zone.
    if (!name) return icu::TimeZone::detectHostTimeZone();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*name));
}

} // namespace

DateFormatter::DateFormatter(std::string pattern, std::string locale,
                             std::optional<std::string> timeZone)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc(locale_.c_str());
    impl_->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern_),
                                                            loc, status);
    if (U_FAILURE(status)) {
        // An unusable pattern leaves a formatter that formats and parses nothing.
        impl_->format.reset();
        return;
    }
    // The calendar copies the zone it is given, so this pointer is still owned here until
    // adoptTimeZone takes it over below.
    icu::TimeZone* zone = makeZone(timeZone);
    // A Gregorian calendar whatever calendar the locale would pick.
    status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(*zone, loc, status);
    if (U_SUCCESS(status)) impl_->format->adoptCalendar(calendar.release());
    impl_->format->adoptTimeZone(zone);
    // Leniency is stored in the calendar, so this must follow adoptCalendar. Strict parsing
    // refuses dates such as February 30 instead of rolling them into March.
    impl_->format->setLenient(false);
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::timeZoneName() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->format) return {};
    icu::UnicodeString id;
    impl_->format->getTimeZone().getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->format) return {};
    icu::UnicodeString text;
    // Rounds to the earlier millisecond on both sides of 1970: 1.5 ms becomes 1 and -1.5 ms
    // becomes -2, where a cast would give -1.
    UDate ms = std::floor(date.timeIntervalSince1970() * 1000.0);
    impl_->format->format(ms, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::dateFromString(const std::string& text) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->format) return std::nullopt;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition pos(0);
    UDate ms = impl_->format->parse(input, pos);
    // ICU stops quietly at the first character the pattern doesn't cover, so the end position is
    // compared with the length to refuse trailing text.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    return Date(ms / 1000.0);
}

} // namespace qx
