#include "model/QXAccountTools.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/runtime/Coder.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The archive is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxArchiveBytes = 1024 * 1024;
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

bool QXAccountTools::saveAccount(const QXAccountModel& account) {
    qx::DictionaryCoder coder;
    account.encodeWithCoder(coder);
    qx::Error error;
    auto bytes =
        qx::KeyedArchiver::archivedData(QXAccountModel::qxClassName, coder.values(), &error);
    if (!bytes) {
        qx::Log::write("account archive not written: " + error.localizedDescription());
        return false;
    }
    qx::Paths::createDirectories(qx::Paths::documentsDirectory());
    // It holds the session and password data: readable by the user alone.
    return qx::Paths::writeFileAtomically(accountPath(), qx::stringFromData(*bytes), 0600);
}

bool QXAccountTools::shouldHaveAccount() {
    std::error_code ec;
    return fs::exists(fs::symlink_status(accountPath(), ec));
}

void QXAccountTools::removeAccount() {
    std::error_code ec;
    fs::remove(accountPath(), ec);
}

std::optional<std::string> QXAccountTools::currentUserId() {
    auto stored = account();
    if (!stored || stored->user_id.empty()) return std::nullopt;
    for (char c : stored->user_id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return std::nullopt;
    }
    return stored->user_id;
}
