/*
 * Checks user input by pairing each format with one regular expression and handing both to
 * matchStringFormat. The phone and ID card checks also test the text in plain code first. No state
 * is kept, so the checks can be called in any order.
 */
#include "model/QXRETools.h"

#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Utf16.h"

bool QXRETools::matchStringFormat(std::string_view text, std::string_view regex) {
    return qx::matchesRegularExpression(text, regex);
}

bool QXRETools::checkMailInput(std::string_view text) {
    return matchStringFormat(text, "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
}

bool QXRETools::checkTelNumber(std::string_view text) {
    // Only the local view is shortened, and a text of under 3 characters is no problem for substr.
    // "086" followed by 11 digits goes on as those 11 digits.
    if (text.substr(0, 3) == "086") text.remove_prefix(3);
    if (qx::utf16::length(text) != 11) return false;
    return matchStringFormat(text,
                             "^(13[0-9]|14[0-9]|15[0-9]|16[0-9]|17[0-9]|18[0-9]|19[0-9])\\d{8}$");
}

bool QXRETools::checkNumPassword(std::string_view text) {
    // The range runs from "!" to "~", so the space and non-ASCII characters are refused.
    return matchStringFormat(text, "^[\\x21-\\x7e]{6,20}$");
}

bool QXRETools::checkPassword(std::string_view text) {
    // The two lookaheads refuse texts of digits only and of letters only: "12345678" and
    // "abcdefgh" fail, "abcd1234" passes.
    return matchStringFormat(text, "^(?![0-9]+$)(?![a-zA-Z]+$)[a-zA-Z0-9]{8,16}");
}

bool QXRETools::numbersCombinationLetters(std::string_view text) {
    return matchStringFormat(text, "^(?![0-9]+$)(?![a-zA-Z]+$)[a-zA-Z0-9]{8,20}");
}

bool QXRETools::checkUserIdCard(std::string_view text) {
    if (text.empty()) return false;
    // Takes 15 or 18 characters, the last a digit or X. Only the shape is tested, not a check
    // digit or a date.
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
    // Seven characters in all; only the first and the last may be Chinese.
    return matchStringFormat(text, "^[一-龥]{1}[a-zA-Z]{1}[a-zA-Z_0-9]{4}[a-zA-Z_0-9_一-龥]$");
}

bool QXRETools::isValidateCar(std::string_view text) {
    return matchStringFormat(text, "^[A-Za-z]{1}[A-Za-z_0-9]{5}$");
}

bool QXRETools::checkName(std::string_view text) {
    // The "+" after the braces makes the count possessive; it does not repeat the group, so the
    // limit stays 12.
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
    // Of the four-digit numbers beginning with 1, only 1000 fails: 1001 fits the third form, 1010
    // the fourth and 1100 the fifth.
    return matchStringFormat(
        text, "^[1-9][0-9]{4,31}$|^[2-9][0-9]{3}$|^1[0-9]{2}[1-9]$|1[0-9][1-9]0$|1[1-9][0-9]0$");
}
