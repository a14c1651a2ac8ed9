#pragma once
#include "model/QXAccountModel.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>

// The stored account: the archive "Note_Account.data" in the user's Documents directory. Read
// from the file at every call (nothing cached), so storing another account switches every
// per-user table and the picture folder at once.
class QXAccountTools {
public:
    static constexpr const char* kArchiveName = "Note_Account.data";

    static std::string accountPath();
    // The stored account, or none when there is no archive or it cannot be read.
    static std::shared_ptr<QXAccountModel> account();
    static constexpr const char* kErrorDomain = "QXAccountToolsErrorDomain";
    enum ErrorCode : std::int64_t { UnusableUserId = 1, ArchiveNotWritten = 2 };

    // Archives the account atomically with mode 0600, replacing the stored one. False (and the
    // previous archive kept) when it cannot be written, or when its user id could not name the
    // per-user tables and folder (see isUsableUserId); the error then says why in words the
    // sign-in screen can show.
    static bool saveAccount(const QXAccountModel& account, qx::Error* error = nullptr);
    // True when anything exists at the archive path.
    static bool shouldHaveAccount();
    // Deletes the archive and any temporary an interrupted save left beside it (they hold the
    // session and password too); a missing file or a failure is ignored.
    static void removeAccount();

    // True for a user id that may name tables and folders: not empty, only [A-Za-z0-9_-].
    static bool isUsableUserId(const std::string& userId);
    // The signed-in user's id when it may name tables and folders ([A-Za-z0-9_-], not empty);
    // none when nobody is signed in or the stored id is unusable.
    static std::optional<std::string> currentUserId();
};
