#pragma once
// The accounts and notes the memory scenarios share: two signed-in accounts, notes of
// megabytes, and a public share of one.
#include "NotesServer.h"
#include "NotesTestClient.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace qx::server::test {

// A common note of `bytes` of text in the client's entries format.
inline nlohmann::json largeNote(const std::string& id, std::size_t bytes) {
    const nlohmann::json content = {
        {"version", "101"},
        {"content", nlohmann::json::array({{{"type", 0}, {"text", std::string(bytes, 'a')}}})}};
    return {{"note_id", id}, {"title", "t"}, {"content", content.dump()}};
}

// Makes the scenarios' two accounts and signs `owner` in to the first and `other` (when given)
// in to the second; the first account's user id, empty when a step failed.
inline std::string twoAccounts(NotesServer& server, NotesTestClient& owner,
                               NotesTestClient* other = nullptr) {
    const std::string userId = server.createAccount("13800000001", "secret-1");
    if (userId.empty() || server.createAccount("13800000002", "secret-2").empty() ||
        owner.signIn("13800000001", "secret-1").code() != "OperationSuccess" ||
        (other && other->signIn("13800000002", "secret-2").code() != "OperationSuccess"))
        return {};
    return userId;
}

// Stores `count` common notes of 8 MiB ("n0", "n1", ...) for `userId`; false when one was not.
inline bool seedLargeNotes(NotesServer& server, const std::string& userId, int count) {
    for (int i = 0; i < count; ++i)
        if (server.seed("common_note", userId,
                        nlohmann::json::array({largeNote("n" + std::to_string(i), 8 << 20)})) != 1)
            return false;
    return true;
}

// The path of a permanent public share of the common note `noteId`, made by `owner`.
inline std::string sharePath(NotesServer& server, NotesTestClient& owner,
                             const std::string& noteId) {
    Reply share = owner.send("POST", "/note/share",
                             nlohmann::json{{"note_id", noteId},
                                            {"note_title", "t"},
                                            {"note_type", "common_note"},
                                            {"share_type", "public"},
                                            {"validity_type", "permanent"}});
    return share.body["data"].value("share_link", "").substr(server.baseURL().size());
}

} // namespace qx::server::test
