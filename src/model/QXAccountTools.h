#pragma once
#include "model/QXAccountModel.h"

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
    // Archives the account atomically with mode 0600, replacing the stored one. False (and the
    // previous archive kept) when it cannot be written.
    static bool saveAccount(const QXAccountModel& account);
    // True when anything exists at the archive path.
    static bool shouldHaveAccount();
    // Deletes the archive; a missing file or a failure is ignored.
    static void removeAccount();

    // The signed-in user's id when it may name tables and folders ([A-Za-z0-9_-], not empty);
    // none when nobody is signed in or the stored id is unusable.
    static std::optional<std::string> currentUserId();
};
