/*
 * Runs the text validators through one table of accepted and refused samples, chosen mostly in
 * pairs that sit on either side of a limit. Each row carries the function to call, so one loop
 * serves every validator. The general matcher behind free patterns is tested separately.
 */
#include "model/QXRETools.h"

#include <gtest/gtest.h>

namespace {
// All validators share one signature, which lets a plain function pointer select the rule. The
// name is used only to label a failure, together with the text.
struct Case {
    bool (*check)(std::string_view);
    const char* name;
    const char* text;
    bool expected;
};
} // namespace

TEST(QXRETools, Validators) {
    // Phone numbers may carry the prefix 086 but not +86, and 10, 11 and 12 are refused as leading
    // digits. A numeric password takes 6 to 20 characters, so the sample of 20 passes and the one
    // of 21 fails. Six Chinese characters would fit that length but are refused for their kind.
    // Mail endings of one and six letters fail, while four letters pass.
    const Case cases[] = {
        {QXRETools::checkTelNumber, "tel", "13812345678", true},
        {QXRETools::checkTelNumber, "tel", "19912345678", true},
        {QXRETools::checkTelNumber, "tel", "08613812345678", true},
        {QXRETools::checkTelNumber, "tel", "138123456789", false},
        {QXRETools::checkTelNumber, "tel", "10812345678", false},
        {QXRETools::checkTelNumber, "tel", "11812345678", false},
        {QXRETools::checkTelNumber, "tel", "12812345678", false},
        {QXRETools::checkTelNumber, "tel", "+8613812345678", false},
        {QXRETools::checkTelNumber, "tel", "1381234567x", false},
        {QXRETools::checkTelNumber, "tel", "", false},
        {QXRETools::checkNumPassword, "pwd", "12345", false},
        {QXRETools::checkNumPassword, "pwd", "123456", true},
        {QXRETools::checkNumPassword, "pwd", "!~abcDEF12345678901Z", true},   // 20
        {QXRETools::checkNumPassword, "pwd", "!~abcDEF12345678901ZZ", false}, // 21
        {QXRETools::checkNumPassword, "pwd", "abc def", false},
        {QXRETools::checkNumPassword, "pwd", "密码密码密码", false},
        {QXRETools::checkMailInput, "mail", "user.name+tag@example.com", true},
        {QXRETools::checkMailInput, "mail", "a@b.info", true},
        {QXRETools::checkMailInput, "mail", "a@b.c", false},
        {QXRETools::checkMailInput, "mail", "a@b.museum", false},
        {QXRETools::checkMailInput, "mail", "a@b.com ", false},
        {QXRETools::checkMailInput, "mail", "@b.com", false},
        {QXRETools::checkPassword, "password", "abc12345", true},
        {QXRETools::checkPassword, "password", "12345678", false},
        {QXRETools::checkPassword, "password", "abcdefgh", false},
        {QXRETools::checkUserIdCard, "idcard", "11010519491231002X", true},
        {QXRETools::checkUserIdCard, "idcard", "", false},
        {QXRETools::isvalidateIdentityCard, "identity", "110105194912310021", true},
        {QXRETools::checkNickname, "nickname", "便签用户", true},
        {QXRETools::checkNickname, "nickname", "便签", false},
        {QXRETools::checkCarNumber, "car", "京A12345", true},
        {QXRETools::checkBankNumber, "bank", "6222020200112233", true},
        {QXRETools::checkBankNumber, "bank", "622202020011223", false},
        {QXRETools::checkCtooNumberTo18, "ctoo18", "C123456789012345678", true},
        {QXRETools::checkName, "name", "张三abc", true},
        {QXRETools::checkName, "name", "张三 abc", false},
        {QXRETools::checkIdCardName, "idname", "张三", true},
        {QXRETools::checkDostrelUser_name, "user", "ab", false},
        {QXRETools::checkDostrelNumber, "dostrel", "10000", true},
        {QXRETools::checkDostrelNumber, "dostrel", "0999", false},
        {QXRETools::checkEmployeeNumber, "employee", "123456789012", true},
        {QXRETools::checkEmployeeNumber, "employee", "1234567890123", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.check(c.text), c.expected) << c.name << ": " << c.text;
}

TEST(QXRETools, GeneralMatchIsWholeText) {
    // The pattern must cover the whole text: abcd fails because the d is left over, even though
    // abc matches.
    EXPECT_TRUE(QXRETools::matchStringFormat("abc", "[a-c]+"));
    EXPECT_FALSE(QXRETools::matchStringFormat("abcd", "[a-c]+"));
    // A pattern that does not compile counts as no match, so callers get false and not an
    // exception.
    EXPECT_FALSE(QXRETools::matchStringFormat("abc", "([unclosed"));
}
