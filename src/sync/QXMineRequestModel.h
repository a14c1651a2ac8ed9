#pragma once
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

class QXAccountModel;

// The signed-in user's information, the nickname, and the check for a newer client (the notes
// server's "/client_version", then the store's lookup).
class QXMineRequestModel {
public:
    // reply (nil after a transport failure), the account (the refreshed one on success, the
    // stored one otherwise), success.
    using UserInformationBlock = std::function<void(
        const qx::Value& reply, const std::shared_ptr<QXAccountModel>& account, bool ok)>;
    using ReplyBlock = std::function<void(const qx::Value& reply)>;
    using ReplyOkBlock = std::function<void(const qx::Value& reply, bool ok)>;

    static constexpr const char* kPlatform = "linux";

    // GET "/user": on success the stored account is rewritten from the reply, keeping its
    // session_id, password and salt. Every outcome reaches the completion once.
    static void loadUserInformationCompleteBlock(UserInformationBlock completeBlock);
    // PUT "/nickname": on success the stored account takes the nickname; completion on
    // success only.
    static void loadUpdateNickname(const std::string& nickname, ReplyBlock completeBlock);
    // The version check with this client's version: completion (store reply, true) only when
    // the store has a newer version; nothing otherwise.
    static void loadUpdateVersionForceCompleteBlock(ReplyOkBlock completeBlock);
    // The same for a given local version.
    static void loadUpdateVersionForce(const std::string& localVersion, ReplyOkBlock completeBlock);
    // The store lookup alone (force is passed along and decides nothing).
    static void loadUpdateVersionAppStoreForce(const std::string& force,
                                               ReplyOkBlock completeBlock);
    static void loadUpdateVersionAppStoreForce(const std::string& force,
                                               const std::string& localVersion,
                                               ReplyOkBlock completeBlock);
};
