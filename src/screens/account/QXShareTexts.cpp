#include "screens/account/QXShareTexts.h"

#include "model/QXDate.h"
#include "model/QXShareModel.h"
#include "platform/crypto/Random.h"
#include "platform/foundation/DateFormatter.h"

#include <cstring>

std::string QXShareTexts::randomString(std::size_t length) {
    const std::uint32_t size = static_cast<std::uint32_t>(std::strlen(kPasswordAlphabet));
    // The largest multiple of the alphabet's size below 2^32: draws above it are thrown away,
    // so the remainder is uniform.
    const std::uint32_t bound = UINT32_MAX - UINT32_MAX % size;
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        const std::uint32_t draw = qx::crypto::randomUInt32();
        if (draw >= bound) continue;
        out.push_back(kPasswordAlphabet[draw % size]);
    }
    return out;
}

bool QXShareTexts::isFourLetterOrDigitCombination(const QString& text) {
    if (text.size() != 4) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!ok) return false;
    }
    return true;
}

QString QXShareTexts::copyText(const QXShareModel& share) {
    const QString link = QString::fromStdString(share.share_link);
    if (share.share_type == "private")
        return QStringLiteral("分享链接：%1\n访问密码：%2")
            .arg(link, QString::fromStdString(share.access_pwd));
    return QStringLiteral("分享链接：%1").arg(link);
}

QString QXShareTexts::stateText(const QXShareModel& share) {
    if (share.is_note_deleted) return QStringLiteral("便签已删除");
    if (share.is_expired) return QStringLiteral("已失效");
    if (share.validity_type == "default_duration")
        return QStringLiteral("%1天后失效").arg(share.remaining_days);
    return QStringLiteral("永久有效");
}

QColor QXShareTexts::stateColor(const QXShareModel& share) {
    return share.is_note_deleted ? QColor(0xFF, 0x00, 0x00) : QColor(0x7D, 0x7F, 0x8D);
}

QString QXShareTexts::modeText(const QXShareModel& share) {
    return share.share_type == "private" ? QStringLiteral("私密") : QStringLiteral("公开");
}

QString QXShareTexts::createAtText(const QXShareModel& share) {
    return createAtText(share, *createAtFormatter());
}

QString QXShareTexts::createAtText(const QXShareModel& share, const qx::DateFormatter& formatter) {
    const auto seconds = static_cast<double>(QXDate::secondsFromStoredStamp(share.create_at));
    return QString::fromStdString(formatter.stringFromDate(qx::Date(seconds)));
}

std::unique_ptr<qx::DateFormatter> QXShareTexts::createAtFormatter() {
    // The neutral locale and the local zone as it is now, as every shown time of the app.
    return std::make_unique<qx::DateFormatter>("yyyy-MM-dd HH:mm", "en_US_POSIX");
}
