/*
 * Keeps accounts, one-time codes, records and team membership in SQLite and turns rows into JSON
 * replies. Records of all kinds share one table and are visible to their owner and, when they
 * carry a team id, to that team's members. Counters in the meta table supply ids and rising time
 * stamps; pull returns records from a given stamp on, so a changed record needs a new stamp to be
 * found again. Nothing here opens a transaction, so a caller whose writes must stand or fall
 * together has to open one around them.
 */
#include "ServerState.h"

#include <array>
#include <charconv>

#include "ApiError.h"
#include "SessionAccess.h"

namespace qx::server {

namespace {

// Each row holds a kind, the reply key for its id and the reply key for its parent; an empty
// parent key leaves the parent out. kindInfo hands out pointers into this table, which stay valid
// while the program runs.
const std::array<KindInfo, 7> kKinds = {{
    {"common_note", "note_id", ""},
    {"todo_note", "note_id", ""},
    {"timeline_note", "note_id", ""},
    {"todo_chunk", "chunk_id", "note_id"},
    {"timeline_chunk", "chunk_id", "note_id"},
    {"folder", "folder_id", "parent_folder_id"},
    {"folder_note", "note_id", "folder_id"},
}};

constexpr std::int64_t kCodeLifetime = 10LL * 60 * 1'000'000;

SignInLimits throttleLimits(const NotesServerOptions& o) {
    SignInLimits l;
    l.failuresPerAccount = o.signInFailuresPerAccount;
    l.failuresPerAddress = o.signInFailuresPerAddress;
    // The option is in seconds and the clock in microseconds, so 60 becomes 60,000,000.
    l.windowMicroseconds = o.signInWindowSeconds * 1'000'000;
    l.wrongTriesPerCode = o.codeWrongTries;
    l.codeLifetimeMicroseconds = kCodeLifetime;
    l.wrongCodesPerAccount = o.wrongCodesPerAccount;
    l.codesSentPerAccount = o.codesSentPerAccount;
    l.codesSentPerAddress = o.codesSentPerAddress;
    l.codesSentPerDestination = o.codesSentPerDestination;
    l.shareFailuresPerAddress = o.shareFailuresPerAddress;
    l.shareFailuresPerLink = o.shareFailuresPerLink;
    l.teamCodeFailuresPerSession = o.teamCodeFailuresPerSession;
    l.teamCodeFailuresPerAccount = o.teamCodeFailuresPerAccount;
    l.entriesKept = o.guessCountsKept;
    return l;
}

// readRecord reads these by position, from 0 for kind to 8 for body, so the order must match it. A
// query may append columns, as pull does, but not insert them.
const char* kRecordColumns =
    "kind, user_id, id, parent, team_id, create_at, update_at, delete_at, body";

} // namespace

const KindInfo* kindInfo(const std::string& kind) {
    for (const auto& info : kKinds)
        if (info.kind == kind) return &info;
    return nullptr;
}

Record readRecord(Statement& statement) {
    Record r;
    r.kind = statement.text(0);
    r.owner = statement.text(1);
    r.id = statement.text(2);
    r.parent = statement.text(3);
    r.teamId = statement.text(4);
    r.createAt = statement.integer(5);
    r.updateAt = statement.integer(6);
    r.deleteAt = statement.integer(7);
    // With exceptions off, bad text parses to a discarded value. That and any other non-object
    // become an empty object, so one damaged row does not fail a whole list and keys can still be
    // set on the body.
    r.body = nlohmann::json::parse(statement.text(8), nullptr, false);
    if (!r.body.is_object()) r.body = nlohmann::json::object();
    return r;
}

std::vector<Record> readRecords(Statement& statement) {
    std::vector<Record> out;
    while (statement.step())
        out.push_back(readRecord(statement));
    return out;
}

// Members are built in the order the class declares them, so options_ must be declared before db_,
// cipher_ and throttle_. These read options_ because the parameter has been moved from by then.
ServerState::ServerState(NotesServerOptions options, ServerClock& clock)
    : options_(std::move(options)), clock_(clock), db_(options_.dataFile),
      cipher_(options_.passwordCipherKey, options_.passwordCipherIV),
      throttle_(throttleLimits(options_)) {
    createSchema();
}

void ServerState::createSchema() {
    // Runs at each construction. IF NOT EXISTS skips tables already in the file, so a column added
    // to this text does not reach an existing database without an ALTER TABLE. The key of records
    // includes user_id, so two owners can hold the same kind and id.
    db_.exec(R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  user_id TEXT PRIMARY KEY, username TEXT UNIQUE NOT NULL, nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL, salt TEXT NOT NULL, banned INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  session_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, username TEXT NOT NULL,
  purpose TEXT NOT NULL, device_id TEXT NOT NULL, device_name TEXT NOT NULL,
  device_type TEXT NOT NULL, login_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'live');
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id, state);
CREATE TABLE IF NOT EXISTS codes(
  username TEXT PRIMARY KEY, code TEXT NOT NULL, made_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS device_names(
  user_id TEXT NOT NULL, device_id TEXT NOT NULL, device_name TEXT NOT NULL,
  PRIMARY KEY(user_id, device_id));
CREATE TABLE IF NOT EXISTS records(
  kind TEXT NOT NULL, user_id TEXT NOT NULL, id TEXT NOT NULL, parent TEXT NOT NULL,
  team_id TEXT NOT NULL, create_at INTEGER NOT NULL, update_at INTEGER NOT NULL,
  delete_at INTEGER NOT NULL, body TEXT NOT NULL, PRIMARY KEY(kind, user_id, id));
CREATE INDEX IF NOT EXISTS records_pull ON records(kind, user_id, update_at);
CREATE INDEX IF NOT EXISTS records_parent ON records(kind, user_id, parent);
CREATE INDEX IF NOT EXISTS records_team ON records(team_id, kind, update_at);
CREATE TABLE IF NOT EXISTS item_writes(
  kind TEXT NOT NULL, user_id TEXT NOT NULL, id TEXT NOT NULL, written_at INTEGER NOT NULL,
  device_id TEXT NOT NULL, PRIMARY KEY(kind, user_id, id));
CREATE TABLE IF NOT EXISTS teams(
  team_id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, note_kind TEXT NOT NULL,
  note_id TEXT NOT NULL, team_code TEXT UNIQUE NOT NULL);
CREATE TABLE IF NOT EXISTS team_members(
  team_id TEXT NOT NULL, user_id TEXT NOT NULL, PRIMARY KEY(team_id, user_id));
CREATE TABLE IF NOT EXISTS local_ids(
  user_id TEXT NOT NULL, device_id TEXT NOT NULL, path TEXT NOT NULL, local_id TEXT NOT NULL,
  reply TEXT NOT NULL, PRIMARY KEY(user_id, device_id, path, local_id));
CREATE TABLE IF NOT EXISTS shares(
  share_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, note_id TEXT NOT NULL,
  note_type TEXT NOT NULL, create_at INTEGER NOT NULL, expire_at INTEGER NOT NULL,
  body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS shares_user ON shares(user_id, create_at);
)sql");
}

std::int64_t ServerState::meta(const std::string& key, std::int64_t fallback) {
    return db_.queryInteger("SELECT value FROM meta WHERE key=?", {key}).value_or(fallback);
}

void ServerState::setMeta(const std::string& key, std::int64_t value) {
    db_.run("INSERT INTO meta(key, value) VALUES(?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
            {key, value});
}

std::int64_t ServerState::stamps(int count) {
    // Stamps keep rising even if the clock steps back. With last_stamp 1000, the clock at 990 and
    // a count of 3, the block is 1001 to 1003: 1003 is stored and 1001 returned. A count below 1
    // still uses up one stamp.
    const std::int64_t first = std::max(meta("last_stamp", 0) + 1, now());
    setMeta("last_stamp", first + std::max(count, 1) - 1);
    return first;
}

std::string ServerState::newId() {
    // The first id of a new database is 100001.
    const std::int64_t next = meta("next_id", 100000) + 1;
    setMeta("next_id", next);
    return std::to_string(next);
}

void ServerState::reserveId(const std::string& id) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // Text that is not a plain non-negative number cannot clash with the counter and is ignored.
    // An empty id already fails the parse, so front() is reached only when there is a character.
    if (ec != std::errc() || end != id.data() + id.size() || id.front() == '-') return;
    // The counter only moves up: at 100500, reserving 100700 makes the next new id 100701, while
    // reserving 100200 changes nothing.
    if (value > meta("next_id", 100000)) setMeta("next_id", value);
}

// ---- accounts

namespace {
Account readAccount(Statement& s) {
    Account a;
    a.userId = s.text(0);
    a.username = s.text(1);
    a.nickname = s.text(2);
    a.passwordHash = s.text(3);
    a.salt = s.text(4);
    a.banned = s.integer(5) != 0;
    return a;
}
const char* kAccountColumns = "user_id, username, nickname, password_hash, salt, banned";
} // namespace

std::optional<Account> ServerState::accountByName(const std::string& username) {
    Statement s(db_.handle(),
                std::string("SELECT ") + kAccountColumns + " FROM users WHERE username=?");
    s.bind({username});
    if (!s.step()) return std::nullopt;
    return readAccount(s);
}

std::optional<Account> ServerState::accountById(const std::string& userId) {
    Statement s(db_.handle(),
                std::string("SELECT ") + kAccountColumns + " FROM users WHERE user_id=?");
    s.bind({userId});
    if (!s.step()) return std::nullopt;
    return readAccount(s);
}

Account ServerState::createAccount(const std::string& username, const std::string& md5Password,
                                   const std::string& nickname) {
    Account a;
    a.userId = newId();
    a.username = username;
    a.nickname = nickname.empty() ? username : nickname;
    a.salt = randomToken(16);
    // The stored hash is the MD5 of the given text followed by the salt, so a password check must
    // join them in this order.
    a.passwordHash = md5Hex(md5Password + a.salt);
    db_.run("INSERT INTO users(user_id, username, nickname, password_hash, salt, created_at) "
            "VALUES(?, ?, ?, ?, ?, ?)",
            {a.userId, a.username, a.nickname, a.passwordHash, a.salt, now()});
    return a;
}

void ServerState::setPasswordHash(const std::string& userId, const std::string& md5Password) {
    const std::string salt = randomToken(16);
    // Salt and hash change in one statement, so a reader cannot meet a new salt with an old hash.
    db_.run("UPDATE users SET salt=?, password_hash=? WHERE user_id=?",
            {salt, md5Hex(md5Password + salt), userId});
}

std::string ServerState::makeCode(const std::string& username) {
    // Four digits: the sign-in, sign-up and reset pages take exactly four characters.
    const std::string code = randomDigits(4);
    const std::int64_t madeAt = now();
    // The throttle and the row must get the same madeAt, because takeCode passes the row's made_at
    // back to the throttle. The row is keyed by username, so a new code replaces the old one and
    // clears its used mark.
    throttle_.codeMade(username, madeAt, madeAt);
    db_.run("INSERT INTO codes(username, code, made_at, used) VALUES(?, ?, ?, 0) "
            "ON CONFLICT(username) DO UPDATE SET code=excluded.code, made_at=excluded.made_at, "
            "used=0",
            {username, code, madeAt});
    return code;
}

CodeCheck ServerState::takeCode(const std::string& username, const std::string& code) {
    const std::int64_t at = now();
    Statement s(db_.handle(), "SELECT code, made_at FROM codes WHERE username=? AND used=0 AND "
                              "made_at>=?");
    // A code made exactly ten minutes ago is still live; one a microsecond older is not.
    s.bind({username, at - kCodeLifetime});
    if (!s.step()) return CodeCheck::NoLiveCode;
    const std::string live = s.text(0);
    const std::int64_t madeAt = s.integer(1);
    // Tested before the comparison, so a code the throttle counts as dead is refused even when
    // typed correctly, with the same answer as a wrong one. Such a try does not reach wrongCode.
    if (throttle_.codeIsDead(username, madeAt, at)) return CodeCheck::Wrong;
    if (!code.empty() && code == live) {
        db_.run("UPDATE codes SET used=1 WHERE username=?", {username});
        return CodeCheck::Taken;
    }
    throttle_.wrongCode(username, madeAt, at);
    return CodeCheck::Wrong;
}

std::string ServerState::lastCode(const std::string& username) {
    return db_.queryText("SELECT code FROM codes WHERE username=?", {username}).value_or("");
}

nlohmann::json ServerState::accountReply(const Account& account) {
    // The username is either a phone number or taken as the mail address, and the other field is
    // left empty. If the cipher cannot run, as with a key that is not eight bytes long, password
    // and salt are empty but the reply is still built.
    const bool phone = isPhoneNumber(account.username);
    return {
        {"user_id", account.userId},
        {"username", account.username},
        {"nickname", account.nickname},
        {"sms_count", "0"},
        {"sms_phonenumber", phone ? account.username : ""},
        {"email", phone ? "" : account.username},
        {"password", cipher_.encryptHex(account.passwordHash).value_or("")},
        {"salt", cipher_.encryptHex(account.salt).value_or("")},
    };
}

// ---- records

std::optional<Record> ServerState::findOwned(const std::string& kind, const std::string& owner,
                                             const std::string& id) {
    Statement s(db_.handle(), std::string("SELECT ") + kRecordColumns +
                                  " FROM records WHERE kind=? AND user_id=? AND id=?");
    s.bind({kind, owner, id});
    auto rows = readRecords(s);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::optional<Record> ServerState::findVisible(const std::string& kind, const std::string& viewer,
                                               const std::string& id) {
    // The viewer's own row sorts first, as user_id=? is 1 for it and 0 for others, so it wins when
    // a team mate holds the same id. The team_id<>'' test keeps records without a team private to
    // their owner.
    Statement s(db_.handle(),
                std::string("SELECT ") + kRecordColumns +
                    " FROM records WHERE kind=? AND id=? AND (user_id=? OR (team_id<>'' AND "
                    "team_id IN (SELECT team_id FROM team_members WHERE user_id=?))) "
                    "ORDER BY user_id=? DESC LIMIT 1");
    s.bind({kind, id, viewer, viewer, viewer});
    auto rows = readRecords(s);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

void ServerState::put(const Record& r) {
    // Replaces the whole row of the same kind, owner and id, so the record passed in must be
    // complete and not just hold the changed fields.
    db_.run("INSERT OR REPLACE INTO records(kind, user_id, id, parent, team_id, create_at, "
            "update_at, delete_at, body) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.kind, r.owner, r.id, r.parent, r.teamId, r.createAt, r.updateAt, r.deleteAt,
             r.body.dump()});
}

std::vector<Record> ServerState::pull(const std::string& kind, const std::string& viewer,
                                      std::int64_t since,
                                      const std::function<bool(std::size_t)>& admit) {
    // The bound is inclusive: a record stamped exactly since is returned again. delete_at is not
    // tested, so rows come back whatever it holds.
    const std::string visible =
        " FROM records WHERE kind=? AND update_at>=? AND (user_id=? OR (team_id<>'' AND team_id "
        "IN (SELECT team_id FROM team_members WHERE user_id=?))) ORDER BY update_at";
    if (!admit) {
        Statement s(db_.handle(), std::string("SELECT ") + kRecordColumns + visible);
        s.bind({kind, since, viewer, viewer});
        return readRecords(s);
    }
    // The order is found over the rows' ids alone (sorting whole rows would copy every body,
    // megabytes each, under the lock), then each row is read as it is admitted.
    Statement order(db_.handle(), "SELECT rowid" + visible);
    order.bind({kind, since, viewer, viewer});
    Statement row(db_.handle(), std::string("SELECT ") + kRecordColumns +
                                    ", length(CAST(body AS BLOB)) FROM records WHERE rowid=?");
    std::vector<Record> out;
    while (order.step()) {
        row.reset();
        row.bind({order.integer(0)});
        if (!row.step()) continue;
        // Column 9 is the body's size in bytes; without the cast, length() would count characters.
        // It is checked before the body is parsed, and the first refusal ends the list, so the
        // result is the oldest stretch and never skips a large record to take a later one.
        if (!admit(static_cast<std::size_t>(row.integer(9)))) break;
        out.push_back(readRecord(row));
    }
    return out;
}

std::vector<Record> ServerState::children(const std::string& kind, const std::string& owner,
                                          const std::string& parent) {
    Statement s(db_.handle(), std::string("SELECT ") + kRecordColumns +
                                  " FROM records WHERE kind=? AND user_id=? AND parent=? "
                                  "ORDER BY create_at, id");
    s.bind({kind, owner, parent});
    return readRecords(s);
}

bool ServerState::isTeamMember(const std::string& teamId, const std::string& userId) {
    return db_
        .queryInteger("SELECT 1 FROM team_members WHERE team_id=? AND user_id=?", {teamId, userId})
        .has_value();
}

void ServerState::touchNoteAndItems(Record& note) {
    // Note and items are all restamped, so a pull from an earlier stamp finds them again. The
    // items also take over the note's team id, so set that on the note before calling.
    note.updateAt = stamp();
    put(note);
    const std::string itemKind = note.kind == "todo_note"       ? "todo_chunk"
                                 : note.kind == "timeline_note" ? "timeline_chunk"
                                                                : "";
    if (itemKind.empty()) return;
    for (Record& item : children(itemKind, note.owner, note.id)) {
        item.teamId = note.teamId;
        item.updateAt = stamp();
        put(item);
    }
}

namespace {

// A record's reply object: its stored body with the fields the table keeps beside it.
nlohmann::json withRecordFields(nlohmann::json out, const Record& r, const std::string& viewer) {
    // The table's values overwrite keys of the same name in the stored body, so the columns win
    // where the two differ.
    const KindInfo* info = kindInfo(r.kind);
    if (info) {
        out[info->idKey] = r.id;
        if (!info->parentKey.empty()) out[info->parentKey] = r.parent;
    }
    if (r.kind == "folder" || r.kind == "folder_note") {
        // Folder kinds return here without the other stamps and the team fields; a folder's own
        // disband_at is kept if the body has one.
        out["delete_at"] = r.deleteAt;
        if (r.kind == "folder" && !out.contains("disband_at")) out["disband_at"] = 0;
        return out;
    }
    out["create_at"] = r.createAt;
    out["update_at"] = r.updateAt;
    out["delete_at"] = r.deleteAt;
    out["team_id"] = r.teamId;
    // The role depends on who asks: the same shared record gives its owner one value and another
    // viewer the other.
    out["team_role"] = r.teamId.empty() ? "" : (r.owner == viewer ? "team_creater" : "team_member");
    return out;
}

} // namespace

nlohmann::json ServerState::toJson(const Record& r, const std::string& viewer) {
    return withRecordFields(r.body, r, viewer);
}

nlohmann::json ServerState::toJson(Record&& r, const std::string& viewer) {
    // The body is moved out first so that a large note is not copied; the record's remaining
    // fields are untouched by this and are read afterwards.
    nlohmann::json body = std::move(r.body);
    return withRecordFields(std::move(body), r, viewer);
}

} // namespace qx::server
