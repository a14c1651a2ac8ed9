#include "model/QXRETools.h"

#include "platform/foundation/Utf16.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

// Compiled expressions are immutable and shared by all threads; matchers are made per call.
std::shared_ptr<const icu::RegexPattern> compiled(std::string_view regex) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const icu::RegexPattern>, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(regex);
    if (it != cache.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       regex.data(), static_cast<int32_t>(regex.size()))),
                                   0, parseError, status));
    if (U_FAILURE(status)) pattern.reset();
    // Bounded: the validators use a fixed set; arbitrary callers cannot grow it without end.
    if (cache.size() > 256) cache.clear();
    return cache.emplace(std::string(regex), std::move(pattern)).first->second;
}

} // namespace

bool QXRETools::matchStringFormat(std::string_view text, std::string_view regex) {
    auto pattern = compiled(regex);
    if (!pattern) return false;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // matches() requires the whole text to match, as the platform's MATCHES operator does.
    bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

bool QXRETools::checkMailInput(std::string_view text) {
    return matchStringFormat(text, "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
}

bool QXRETools::checkTelNumber(std::string_view text) {
    if (text.substr(0, 3) == "086") text.remove_prefix(3);
    if (qx::utf16::length(text) != 11) return false;
    return matchStringFormat(text,
                             "^(13[0-9]|14[0-9]|15[0-9]|16[0-9]|17[0-9]|18[0-9]|19[0-9])\\d{8}$");
}

bool QXRETools::checkNumPassword(std::string_view text) {
    return matchStringFormat(text, "^[\\x21-\\x7e]{6,20}$");
}

bool QXRETools::checkPassword(std::string_view text) {
    return matchStringFormat(text, "^(?![0-9]+$)(?![a-zA-Z]+$)[a-zA-Z0-9]{8,16}");
}

bool QXRETools::numbersCombinationLetters(std::string_view text) {
    return matchStringFormat(text, "^(?![0-9]+$)(?![a-zA-Z]+$)[a-zA-Z0-9]{8,20}");
}

bool QXRETools::checkUserIdCard(std::string_view text) {
    if (text.empty()) return false;
    return matchStringFormat(text, "^(\\d{14}|\\d{17})(\\d|[xX])$");
}

bool QXRETools::isvalidateIdentityCard(std::string_view text) {
    return matchStringFormat(text, "^[0-9]{17}[0-9|xX]{1}$");
}

bool QXRETools::checkEmployeeNumber(std::string_view text) {
    return matchStringFormat(text, "^[0-9]{12}");
}

bool QXRETools::checkURL(std::string_view text) {
    return matchStringFormat(text, "^[0-9A-Za-z]{1,50}");
}

bool QXRETools::checkNickname(std::string_view text) {
    return matchStringFormat(text, "^[一-龥]{4,8}$");
}

bool QXRETools::checkCtooNumberTo18(std::string_view text) {
    return matchStringFormat(text, "^C{1}[0-9]{18}$");
}

bool QXRETools::checkCtooNumber(std::string_view text) {
    return matchStringFormat(text, "^C{1}[0-9]+$");
}

bool QXRETools::checkBankNumber(std::string_view text) {
    return matchStringFormat(text, "^([0-9]{16}|[0-9]{17}|[0-9]{18}|[0-9]{19})$");
}

bool QXRETools::checkCheJiaNumber(std::string_view text) {
    return matchStringFormat(text, "^(\\d{17})$");
}

bool QXRETools::checkTeshuZifuNumber(std::string_view text) {
    return matchStringFormat(text, "^[A-Za-z0-9]+$");
}

bool QXRETools::checkCarNumber(std::string_view text) {
    return matchStringFormat(text, "^[一-龥]{1}[a-zA-Z]{1}[a-zA-Z_0-9]{4}[a-zA-Z_0-9_一-龥]$");
}

bool QXRETools::isValidateCar(std::string_view text) {
    return matchStringFormat(text, "^[A-Za-z]{1}[A-Za-z_0-9]{5}$");
}

bool QXRETools::checkName(std::string_view text) {
    return matchStringFormat(text, "^[一-龥A-Za-z0-9]{1,12}+$");
}

bool QXRETools::checkNumbersAndLetters(std::string_view text) {
    return matchStringFormat(text, "^[A-Za-z0-9]{3,20}+$");
}

bool QXRETools::checkIdCardName(std::string_view text) {
    return matchStringFormat(text, "^[一-龥]+$");
}

bool QXRETools::checkDostrelUser_name(std::string_view text) {
    return matchStringFormat(text, "^[0-9a-zA-Z]{3,20}$");
}

bool QXRETools::checkDostrelNumber(std::string_view text) {
    return matchStringFormat(
        text, "^[1-9][0-9]{4,31}$|^[2-9][0-9]{3}$|^1[0-9]{2}[1-9]$|1[0-9][1-9]0$|1[1-9][0-9]0$");
}
