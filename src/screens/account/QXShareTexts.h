#pragma once
#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QXShareModel;
namespace qx {
class DateFormatter;
}

// What the share screens show and copy of a share, and its access passwords.
class QXShareTexts {
public:
    // The 57 letters and digits an access password is drawn from (no o, I, O, 0 or 1).
    static constexpr const char* kPasswordAlphabet =
        "abcdefghijklmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr const char* kPasswordRuleMessage = "访问密码支持四位字母或数字的组合";
    static constexpr const char* kCancelQuestion =
        "确定取消分享吗？取消后分享链接将被删除，下次分享需重新生成。";

    // `length` characters drawn uniformly from the alphabet by the system's secure generator
    // (rejection sampling, so no character is more likely than another).
    static std::string randomString(std::size_t length);
    // Exactly four ASCII letters or digits.
    static bool isFourLetterOrDigitCombination(const QString& text);

    // The pasteboard text: the link, and for a private share the password on a second line.
    static QString copyText(const QXShareModel& share);
    // The state column: deleted note, expired, days left or permanent, with its colour.
    static QString stateText(const QXShareModel& share);
    static QColor stateColor(const QXShareModel& share);
    // "私密" or "公开".
    static QString modeText(const QXShareModel& share);
    // The creation time in local time, "yyyy-MM-dd HH:mm".
    static QString createAtText(const QXShareModel& share);
    // The same through a formatter of createAtFormatter(): making one costs more than
    // formatting, so a page of shares shares one.
    static QString createAtText(const QXShareModel& share, const qx::DateFormatter& formatter);
    static std::unique_ptr<qx::DateFormatter> createAtFormatter();
};
