// Share endpoints: create, modify, unshare (one or a batch), one share, and the user's shares
// by page or by cursor, filtered by state.
#include <charconv>
#include <limits>

#include "ApiError.h"
#include "BodyFields.h"
#include "NoteKinds.h"
#include "RequestContext.h"
#include "ServerState.h"

namespace qx::server {

using nlohmann::json;

namespace {

// One day in microseconds (86,400,000,000), the unit of state.now() and of the stored times.
constexpr std::int64_t kDay = 24LL * 3600 * 1'000'000;

// One row of the shares table. The body holds the settings and the link as JSON, while the ids and
// times live in their own columns. An expireAt of 0 means the share never expires.
struct Share {
    std::string id, owner, noteId, noteType;
    std::int64_t createAt = 0, expireAt = 0;
    json body;
};

// readShare picks these columns by position, so a change of their order must be made in both
// places.
const char* kShareColumns = "share_id, user_id, note_id, note_type, create_at, expire_at, body";

// Reads the row the statement is on, so step() must have answered true before. The values fill the
// members in their order of declaration; reordering the struct's members would put texts into the
// wrong ones without an error, as the first four share a type.
Share readShare(Statement& s) {
    Share share{s.text(0),
                s.text(1),
                s.text(2),
                s.text(3),
                s.integer(4),
                s.integer(5),
                json::parse(s.text(6))};
    return share;
}

// The owner is part of the condition, so another user's share looks the same as one that does not
// exist.
std::optional<Share> findShare(ServerState& state, const std::string& owner,
                               const std::string& id) {
    Statement s(state.db().handle(), std::string("SELECT ") + kShareColumns +
                                         " FROM shares WHERE share_id=? AND user_id=?");
    s.bind({id, owner});
    if (!s.step()) return std::nullopt;
    return readShare(s);
}

Share requireShare(ServerState& state, const std::string& owner, const std::string& id) {
    auto share = findShare(state, owner, id);
    if (!share) throw ApiError("ShareNotFound", "分享不存在");
    return *share;
}

// Checks the share's settings and sets its expiry from now.
void settle(ServerState& state, Share& share) {
    // The settings are read from the merged body, so the same checks serve a new share and a
    // modified one. An absent key reads as an empty text, which fails the test of a required
    // setting.
    const std::string type = share.body.value("share_type", "");
    if (type != "public" && type != "private")
        throw paramsError("\"share_type\" must be public or private");
    if (type == "private") {
        const std::string pwd = share.body.value("access_pwd", "");
        // The size counts bytes. The cast below matters because std::isalnum is undefined for a
        // negative char, which a non-ASCII byte can be.
        bool ok = pwd.size() == 4;
        for (char c : pwd)
            ok = ok && std::isalnum(static_cast<unsigned char>(c));
        if (!ok) throw paramsError("\"access_pwd\" must be four letters or digits");
    } else {
        // A public share keeps no password. Making it private again therefore needs a new one in
        // the request, since the empty text fails the length test above.
        share.body["access_pwd"] = "";
    }
    const std::string validity = share.body.value("validity_type", "");
    if (validity == "permanent") {
        // Clears a duration left from an earlier setting, so the stored body does not name a
        // period that no longer applies.
        share.body["validity_duration"] = "";
        share.expireAt = 0;
    } else if (validity == "default_duration") {
        const std::string duration = share.body.value("validity_duration", "");
        // 0 stands for an unknown duration and is refused on the next line; "7d" gives 7 and an
        // expiry 604,800,000,000 microseconds from now.
        const int days = duration == "1d" ? 1 : duration == "7d" ? 7 : duration == "30d" ? 30 : 0;
        if (days == 0) throw paramsError("\"validity_duration\" must be 1d, 7d or 30d");
        // The period starts over whenever settle runs: changing just the password of a "7d" share
        // on its fifth day gives it seven more days.
        share.expireAt = state.now() + days * kDay;
    } else {
        throw paramsError("\"validity_type\" must be default_duration or permanent");
    }
}

// Writes the whole row rather than the changed columns, so a modified share must come from
// requireShare with its id, owner, note and creation time intact.
void store(ServerState& state, const Share& share) {
    state.db().run(
        "INSERT OR REPLACE INTO shares(share_id, user_id, note_id, note_type, create_at, "
        "expire_at, body) VALUES(?, ?, ?, ?, ?, ?, ?)",
        {share.id, share.owner, share.noteId, share.noteType, share.createAt, share.expireAt,
         share.body.dump()});
}

// Starts from the stored body and then sets the column values over it, so a key of the same name
// in the body never wins. The expiry and deletion flags are worked out at each call and are not
// stored; inState relies on them.
json toJson(ServerState& state, const Share& share) {
    json out = share.body;
    const std::int64_t now = state.now();
    const bool expired = share.expireAt != 0 && share.expireAt <= now;
    auto note = state.findOwned(share.noteType, share.owner, share.noteId);
    out["share_id"] = share.id;
    out["note_id"] = share.noteId;
    out["note_type"] = share.noteType;
    out["create_at"] = share.createAt;
    out["expire_at"] = share.expireAt;
    out["is_expired"] = expired;
    // A note counts as deleted both when its record is gone and when the record remains with a
    // deletion time.
    out["is_note_deleted"] = !note || note->deleteAt != 0;
    // Rounded up to whole days: 36 hours left give 2, and a single microsecond gives 1. A
    // permanent share also answers 0, so a reader must look at is_expired to tell it from an
    // expired one.
    out["remaining_days"] =
        share.expireAt == 0 || expired ? 0 : (share.expireAt - now + kDay - 1) / kDay;
    return out;
}

// Takes the object toJson made, as both flags must be present. The states overlap: an expired
// share whose note is deleted is in "expired" and in "note_deleted", but not in "valid".
bool inState(const json& share, const std::string& state) {
    if (state == "all") return true;
    const bool expired = share["is_expired"].get<bool>(),
               deleted = share["is_note_deleted"].get<bool>();
    if (state == "valid") return !expired && !deleted;
    if (state == "expired") return expired;
    return deleted; // "note_deleted"
}

// The filters depend on this check. An unknown name would count as "note_deleted" in inState, yet
// match every share in stateCondition.
std::string requireState(const RequestContext& ctx) {
    const std::string& state = ctx.queryValue("state");
    if (state != "all" && state != "valid" && state != "expired" && state != "note_deleted")
        throw paramsError("unknown share state " + state);
    return state;
}

// The user's shares in the state, newest first.
std::vector<json> listed(ServerState& state, const std::string& owner, const std::string& which) {
    Statement s(state.db().handle(),
                std::string("SELECT ") + kShareColumns +
                    " FROM shares WHERE user_id=? ORDER BY create_at DESC, share_id DESC");
    s.bind({owner});
    std::vector<json> out;
    while (s.step()) {
        // The reply object is built before the filter because the filter reads its flags. This
        // costs one note lookup for each share of the user, whatever the state asked for.
        json share = toJson(state, readShare(s));
        if (inState(share, which)) out.push_back(std::move(share));
    }
    return out;
}

// SQL for the shares of a user in a state, the same test as inState(): a share's note is
// live when its row exists undeleted.
std::string stateCondition(const std::string& which) {
    const std::string live = "EXISTS(SELECT 1 FROM records r WHERE r.kind=shares.note_type AND "
                             "r.user_id=shares.user_id AND r.id=shares.note_id AND "
                             "r.delete_at=0)";
    // Holds one placeholder, for the current time. The conditions built from it ("valid" and
    // "expired") need that value bound straight after the user id. The test for 0 keeps permanent
    // shares from counting as expired.
    const std::string expired = "(expire_at!=0 AND expire_at<=?)";
    if (which == "valid") return " AND NOT " + expired + " AND " + live;
    if (which == "expired") return " AND " + expired;
    if (which == "note_deleted") return " AND NOT " + live;
    return "";
}

// A page of the user's shares in the state, in the order of listed(), with their count.
json sharesPage(ServerState& state, const std::string& owner, const std::string& which,
                std::int64_t page, std::int64_t limit) {
    const std::string condition = stateCondition(which);
    // Must name exactly the states whose condition contains the time placeholder; otherwise the
    // bound values shift against the SQL.
    const bool timed = which == "valid" || which == "expired";
    const std::int64_t now = state.now();
    // The values stand in the order of the placeholders: the owner, the time if the state needs
    // it, the newest time for "all", then the limit and the offset. The count uses the list as it
    // is before the last three are added.
    std::vector<SqlValue> params{owner};
    if (timed) params.emplace_back(now);
    const std::int64_t count =
        state.db()
            .queryInteger("SELECT count(*) FROM shares WHERE user_id=?" + condition, params)
            .value_or(0);
    // A page past any count reads nothing; the offset never overflows.
    std::int64_t offset =
        std::min<std::int64_t>(page - 1, std::numeric_limits<std::int64_t>::max() / limit) * limit;
    json shares = json::array();
    // With a limit of 20, page 3 starts at offset 40; if there are 40 shares the answer is an
    // empty list that still carries the count.
    if (offset >= count) return {{"data", {{"count", count}, {"shares", shares}}}};
    std::string bound;
    if (which == "all") {
        // Every share counts: the index on (user_id, create_at) finds the page's newest time
        // and how many shares are newer without reading a share, so only the page's rows (and
        // those of its first time) are read and put in share_id order.
        const std::int64_t newest =
            state.db()
                .queryInteger("SELECT create_at FROM shares WHERE user_id=? ORDER BY create_at "
                              "DESC LIMIT 1 OFFSET ?",
                              {owner, offset})
                .value_or(0);
        // Makes the offset relative to the first row at the newest time. With creation times 50,
        // 40, 40, 40, 30, a limit of 2 and page 2, the offset is 2 and the newest time 40. One
        // share is newer, so the offset becomes 1 among the rows from 40 down, which gives the
        // second and third share made at 40.
        offset -= state.db()
                      .queryInteger("SELECT count(*) FROM shares WHERE user_id=? AND create_at>?",
                                    {owner, newest})
                      .value_or(0);
        // The condition is empty for "all", so this placeholder directly follows the user id, as
        // its value does in the list.
        bound = " AND create_at<=?";
        params.emplace_back(newest);
    }
    Statement s(state.db().handle(),
                std::string("SELECT ") + kShareColumns + " FROM shares WHERE user_id=?" +
                    condition + bound + " ORDER BY create_at DESC, share_id DESC LIMIT ? OFFSET ?");
    params.emplace_back(limit);
    params.emplace_back(offset);
    s.bind(params);
    while (s.step())
        shares.push_back(toJson(state, readShare(s)));
    return {{"data", {{"count", count}, {"shares", shares}}}};
}

std::int64_t limitOf(const RequestContext& ctx) {
    const std::int64_t limit = ctx.queryInteger("limit");
    // The lower bound also protects sharesPage, which divides by the limit.
    if (limit < 1 || limit > 100) throw paramsError("limit must be 1 to 100");
    return limit;
}

// Builds the share from the request, checks that the note is live, then adds the id, link and
// expiry and stores the row. The new id and its link are the whole reply.
json createShare(ServerState& state, RequestContext& ctx) {
    Share share;
    share.body = takeFields(ctx.body, fields::share());
    share.noteId = requireText(ctx.body, "note_id", true);
    share.noteType = requireText(ctx.body, "note_type", true);
    const NoteKind* kind = noteKindByType(share.noteType);
    if (!kind) throw paramsError("unknown note_type " + share.noteType);
    requireLive(state, kind->kind, ctx.userId, share.noteId);
    share.id = state.newId();
    share.owner = ctx.userId;
    share.createAt = state.now();
    // The link opens this server's page of the share (SharePage), in any browser that can
    // reach the server.
    share.body["share_link"] = ctx.baseURL + "/s/" + randomToken(24);
    // These two are kept as columns; toJson puts them back into a reply.
    for (const char* key : {"note_id", "note_type"})
        share.body.erase(key);
    // Runs before the store, so refused settings throw without a row being written.
    settle(state, share);
    store(state, share);
    return {{"data", {{"share_id", share.id}, {"share_link", share.body["share_link"]}}}};
}

json unshare(ServerState& state, const RequestContext& ctx, const std::string& id) {
    // Called for its error: a DELETE that matches no row would otherwise pass as a success.
    requireShare(state, ctx.userId, id);
    state.db().run("DELETE FROM shares WHERE share_id=? AND user_id=?", {id, ctx.userId});
    return {{"share_id", id}};
}

} // namespace

// Each handler works with the user id in the request context, which authorize fills from the
// session, and never with a user named in the request.
void addShareRoutes(Router& router) {
    router.add("POST", "/note/share", Route{Access::Session, createShare, true});
    router.add("POST", "/note/share/modify",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         // The stored share is loaded first and the request laid over it, so
                         // settings left out keep their stored values.
                         Share share =
                             requireShare(s, c.userId, requireText(c.body, "share_id", true));
                         json fields = takeFields(c.body, fields::share());
                         // Just these four settings can change; the link and the note stay as they
                         // were made, so a link already handed out goes on naming the same share.
                         for (const char* key :
                              {"share_type", "access_pwd", "validity_type", "validity_duration"})
                             if (fields.contains(key)) share.body[key] = fields[key];
                         // Checks the merged result, not the request alone: switching to private
                         // without sending a password fails unless the stored one is still valid.
                         settle(s, share);
                         store(s, share);
                         return {{"data", toJson(s, share)}};
                     }});
    router.add("POST", "/note/unshare",
               Route{Access::Session, [](ServerState& s, RequestContext& c) {
                         return unshare(s, c, requireText(c.body, "share_id", true));
                     }});
    router.add("POST", "/note/batch_unshare",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         // The shares are removed one after another, and the first id that is not
                         // found throws. An id listed twice fails at its second place, because its
                         // row is already deleted by then.
                         json ids = json::array();
                         for (const json& entry : requireObjectArray(c.body, "shares"))
                             ids.push_back(
                                 unshare(s, c, requireText(entry, "share_id", true))["share_id"]);
                         return {{"share_ids", ids}};
                     }});
    router.add(
        "GET", "/note/share",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  return {{"data", toJson(s, requireShare(s, c.userId, c.queryValue("share_id")))}};
              }});
    router.add("GET", "/note/page_shares",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         const std::int64_t page = c.queryInteger("page"), limit = limitOf(c);
                         // Keeps the offset in sharesPage from going negative.
                         if (page < 1) throw paramsError("pages start at 1");
                         return sharesPage(s, c.userId, requireState(c), page, limit);
                     }});
    // The cursor names the last share handed out ("<create_at>:<share_id>"), so a share
    // removed between two pages does not break the chain; empty or "0" starts.
    router.add("GET", "/note/list_shares",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         const std::int64_t limit = limitOf(c);
                         auto it = c.query.find("cursor");
                         const std::string cursor =
                             it == c.query.end() || it->second == "0" ? "" : it->second;
                         std::int64_t afterTime = 0;
                         std::string afterId;
                         if (!cursor.empty()) {
                             const auto colon = cursor.find(':');
                             if (colon == std::string::npos) throw paramsError("malformed cursor");
                             // The number must run exactly up to the colon: "12x:5" stops early
                             // and ":5" has no digits, so both are refused.
                             auto [end, ec] =
                                 std::from_chars(cursor.data(), cursor.data() + colon, afterTime);
                             if (ec != std::errc() || end != cursor.data() + colon)
                                 throw paramsError("malformed cursor");
                             afterId = cursor.substr(colon + 1);
                         }
                         // The full filtered list is built again for each page, and the cursor is
                         // then looked up in it; the limit shortens the reply, not the reading.
                         const std::vector<json> all = listed(s, c.userId, requireState(c));
                         std::size_t first = 0;
                         if (!cursor.empty())
                             while (first < all.size()) {
                                 const std::int64_t t = all[first]["create_at"].get<std::int64_t>();
                                 const std::string id = all[first]["share_id"].get<std::string>();
                                 // Stops at the first share that sorts after the cursor, by time
                                 // and then by id compared as text, both descending. With the
                                 // cursor "40:7" and the shares 50:9, 40:8, 40:7, 40:6 it stops at
                                 // 40:6. The cursor's own share need not be there any more.
                                 if (t < afterTime || (t == afterTime && id < afterId)) break;
                                 ++first;
                             }
                         json shares = json::array();
                         for (std::size_t i = first;
                              i < all.size() && shares.size() < static_cast<std::size_t>(limit);
                              ++i)
                             shares.push_back(all[i]);
                         const bool more = first + shares.size() < all.size();
                         // An empty page hands the caller's cursor back, so the position is kept
                         // when nothing is left to list.
                         std::string next = cursor;
                         if (!shares.empty())
                             next = std::to_string(shares.back()["create_at"].get<std::int64_t>()) +
                                    ":" + shares.back()["share_id"].get<std::string>();
                         return {{"shares", shares}, {"more", more}, {"next_cursor", next}};
                     }});
}

} // namespace qx::server
