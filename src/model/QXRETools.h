#pragma once
#include <string>
#include <string_view>

// Validators of user input (mail addresses, mobile numbers, passwords, and a family of further
// formats). Each matches the whole text against an ICU regular expression (the platform's
// qx::matchesRegularExpression); an expression that does not compile matches nothing.
class QXRETools {
public:
    static bool matchStringFormat(std::string_view text, std::string_view regex);

    static bool checkMailInput(std::string_view text);
    // A leading "086" is dropped; the rest must be an 11-digit mobile number beginning 13-19.
    static bool checkTelNumber(std::string_view text);
    static bool checkNumPassword(std::string_view text);

    static bool checkPassword(std::string_view text);
    static bool numbersCombinationLetters(std::string_view text);
    static bool checkUserIdCard(std::string_view text);
    static bool isvalidateIdentityCard(std::string_view text);
    static bool checkEmployeeNumber(std::string_view text);
    static bool checkURL(std::string_view text);
    static bool checkNickname(std::string_view text);
    static bool checkCtooNumberTo18(std::string_view text);
    static bool checkCtooNumber(std::string_view text);
    static bool checkBankNumber(std::string_view text);
    static bool checkCheJiaNumber(std::string_view text);
    static bool checkTeshuZifuNumber(std::string_view text);
    static bool checkCarNumber(std::string_view text);
    static bool isValidateCar(std::string_view text);
    static bool checkName(std::string_view text);
    static bool checkNumbersAndLetters(std::string_view text);
    static bool checkIdCardName(std::string_view text);
    static bool checkDostrelUser_name(std::string_view text);
    static bool checkDostrelNumber(std::string_view text);
};
