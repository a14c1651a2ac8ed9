#include "model/QXAccountTools.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/runtime/Coder.h"

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The archive is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxArchiveBytes = 1024 * 1024;
// How much of a refused user id an error message or the log shows.
constexpr std::size_t kShownIdBytes = 64;

// A server's user id as messages may show it: control characters as "?", cut (at a character
// boundary) when long, so a hostile id can neither break a log line nor flood the screen.
std::string shownUserId(const std::string& id) {
    std::string out;
    for (char c : id) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    if (out.size() <= kShownIdBytes) return out;
    std::size_t cut = kShownIdBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
        --cut;
    return out.substr(0, cut) + "…";
}
} // namespace

std::string QXAccountTools::accountPath() {
    return qx::Paths::documentsDirectory() + "/" + kArchiveName;
}

std::shared_ptr<QXAccountModel> QXAccountTools::account() {
    const std::string path = accountPath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxArchiveBytes)
        return nullptr;
    auto bytes = qx::Paths::readFile(path);
    if (!bytes) return nullptr;
    auto archive = qx::KeyedArchiver::unarchive(qx::dataFromString(*bytes));
    if (!archive || archive->className != QXAccountModel::qxClassName) return nullptr;
    return QXAccountModel::initWithCoder(qx::DictionaryCoder(archive->values));
}

bool QXAccountTools::isUsableUserId(const std::string& userId) {
    if (userId.empty()) return false;
    for (char c : userId) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool QXAccountTools::saveAccount(const QXAccountModel& account, qx::Error* error) {
    if (!isUsableUserId(account.user_id)) {
        // Stored, such an id would leave every per-user table and the picture folder unusable.
        const std::string shown = shownUserId(account.user_id);
        qx::Log::write("account not stored: unusable user id \"" + shown + "\"");
        qx::Error refused = qx::Error::withDescription(
            kErrorDomain, UnusableUserId,
            "无法登录：账号标识“" + shown +
                "”含有本机不支持的字符（只能是字母、数字、下划线和连字符）。");
        refused.userInfo.set(qx::kLocalizedFailureReasonKey,
                             qx::Value("the user id must be non-empty and made of A-Z, a-z, 0-9, "
                                       "\"_\" and \"-\""));
        qx::setError(error, std::move(refused));
        return false;
    }
    qx::DictionaryCoder coder;
    account.encodeWithCoder(coder);
    qx::Error archiveError;
    auto bytes =
        qx::KeyedArchiver::archivedData(QXAccountModel::qxClassName, coder.values(), &archiveError);
    if (!bytes) {
        qx::Log::write("account archive not written: " + archiveError.localizedDescription());
        qx::setError(error, qx::Error::withDescription(kErrorDomain, ArchiveNotWritten,
                                                       "账号信息无法保存。"));
        return false;
    }
    qx::Paths::createDirectories(qx::Paths::documentsDirectory());
    // Temporaries of earlier interrupted saves hold session and password data too.
    qx::Paths::removeStaleTemporaries(accountPath());
    // It holds the session and password data: readable by the user alone.
    if (qx::Paths::writeFileAtomically(accountPath(), qx::stringFromData(*bytes), 0600))
        return true;
    qx::Log::write("account archive not written to " + accountPath());
    qx::setError(error,
                 qx::Error::withDescription(kErrorDomain, ArchiveNotWritten, "账号信息无法保存。"));
    return false;
}

bool QXAccountTools::shouldHaveAccount() {
    std::error_code ec;
    return fs::exists(fs::symlink_status(accountPath(), ec));
}

void QXAccountTools::removeAccount() {
    std::error_code ec;
    fs::remove(accountPath(), ec);
    qx::Paths::removeStaleTemporaries(accountPath());
}

std::optional<std::string> QXAccountTools::currentUserId() {
    auto stored = account();
    if (!stored) return std::nullopt;
    if (!isUsableUserId(stored->user_id)) {
        // Only an archive written before ids were checked at saving can get here.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            qx::Log::write("stored account has an unusable user id; per-user tables are off");
        return std::nullopt;
    }
    return stored->user_id;
}
