#pragma once
// What the endpoints share: the options, the database, the clock, the password cipher and the
// record helpers. Every method runs under the server's one lock, inside the request's
// transaction, so time stamps are taken where the write commits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NotesServer.h"
#include "ServerClock.h"
#include "ServerCrypto.h"
#include "ServerDatabase.h"
#include "SignInThrottle.h"

namespace qx::server {

// One stored record: a note, an item, a folder or a folder link of one owner.
struct Record {
    std::string kind;
    std::string owner;
    std::string id;
    std::string parent; // items: the note; folders: the parent folder; links: the folder
    std::string teamId;
    std::int64_t createAt = 0;
    std::int64_t updateAt = 0;
    std::int64_t deleteAt = 0;
    nlohmann::json body = nlohmann::json::object();
};

struct KindInfo {
    std::string kind;
    std::string idKey;
    std::string parentKey; // empty when the kind has none
};
// Nothing for an unknown kind.
const KindInfo* kindInfo(const std::string& kind);

struct Account {
    std::string userId;
    std::string username;
    std::string nickname;
    std::string passwordHash; // MD5(MD5(password) + salt), lower-case hex
    std::string salt;
    bool banned = false;
};

// What a verification code try found.
enum class CodeCheck {
    Taken,      // the live code, now used up
    Wrong,      // a live code, but not this one (or it used up its wrong tries)
    NoLiveCode, // none made, or it was used or expired: nothing to guess
};

class ServerState {
public:
    ServerState(NotesServerOptions options, ServerClock& clock);

    NotesServerOptions& options() { return options_; }
    ServerDatabase& db() { return db_; }
    const PasswordCipher& cipher() const { return cipher_; }
    SignInThrottle& signInThrottle() { return throttle_; }
    std::int64_t now() const { return clock_.nowMicroseconds(); }

    // The next server time stamp: strictly above every earlier one, never behind the clock.
    std::int64_t stamp() { return stamps(1); }
    // `count` consecutive stamps; answers the first.
    std::int64_t stamps(int count);
    // A new server id (decimal text), one counter for every kind: a note's id names it in the
    // recycle bin and in folder links whatever its kind.
    std::string newId();
    // Moves the counter past an id placed from outside (a seeded row), so newId never repeats it.
    void reserveId(const std::string& id);

    // ---- accounts and sessions
    std::optional<Account> accountByName(const std::string& username);
    std::optional<Account> accountById(const std::string& userId);
    // Makes the account; the caller checks that the name is free.
    Account createAccount(const std::string& username, const std::string& md5Password,
                          const std::string& nickname);
    void setPasswordHash(const std::string& userId, const std::string& md5Password);
    // A verification code for an account text (replaces the last one).
    std::string makeCode(const std::string& username);
    // Taken (and the code used up) when it matches the last code, made in the last 10 minutes
    // and not used, and the code has not used up its wrong tries (each wrong one counts as one
    // against that code).
    CodeCheck takeCode(const std::string& username, const std::string& code);
    std::string lastCode(const std::string& username);
    // The account's reply object of a sign-in or of "/user".
    nlohmann::json accountReply(const Account& account);

    // ---- records
    std::optional<Record> findOwned(const std::string& kind, const std::string& owner,
                                    const std::string& id);
    // The record as `viewer` may see it: their own, or one of a team they belong to.
    std::optional<Record> findVisible(const std::string& kind, const std::string& viewer,
                                      const std::string& id);
    void put(const Record& record);
    // Visible records of a kind with update_at >= since (tombstones included), oldest first.
    // With `admit`, each record's stored size is offered before its body is read; false ends
    // the list there.
    std::vector<Record> pull(const std::string& kind, const std::string& viewer, std::int64_t since,
                             const std::function<bool(std::size_t storedBytes)>& admit = {});
    std::vector<Record> children(const std::string& kind, const std::string& owner,
                                 const std::string& parent);
    // The reply object of a record for `viewer`: its stored keys plus ids, times, team_id and
    // team_role.
    nlohmann::json toJson(const Record& record, const std::string& viewer);
    // The same, taking the record's body over instead of copying it.
    nlohmann::json toJson(Record&& record, const std::string& viewer);
    bool isTeamMember(const std::string& teamId, const std::string& userId);
    // Restamps a note and its items (team changes make them new to every member's pull).
    void touchNoteAndItems(Record& note);

private:
    void createSchema();
    std::int64_t meta(const std::string& key, std::int64_t fallback);
    void setMeta(const std::string& key, std::int64_t value);

    NotesServerOptions options_;
    ServerClock& clock_;
    ServerDatabase db_;
    PasswordCipher cipher_;
    SignInThrottle throttle_;
};

// The record of the row `statement` is on (its first columns: kind, user_id, id, parent,
// team_id, create_at, update_at, delete_at, body).
Record readRecord(Statement& statement);
std::vector<Record> readRecords(Statement& statement);

} // namespace qx::server
