// Team endpoints: the invitation code (fetch, reset), joining by code and leaving. A member
// sees the team's note and its items with team_role "team_member".
#include "ApiError.h"
#include "BodyFields.h"
#include "NoteKinds.h"
#include "RequestContext.h"
#include "ServerState.h"
#include "TeamSupport.h"

namespace qx::server {

using nlohmann::json;

// Draws codes until one matches no row in teams. Nothing is reserved here, so the caller has to
// store the code itself, as the reset endpoint does with its UPDATE.
std::string freshTeamCode(ServerState& state) {
    for (;;) {
        std::string code = randomDigits(8);
        if (!state.db().queryInteger("SELECT 1 FROM teams WHERE team_code=?", {code})) return code;
    }
}

namespace {

// An empty result means the note's kind has no items; callers test for it before they ask for
// children.
std::string itemKindOf(const Record& note) {
    return note.kind == "todo_note"       ? "todo_chunk"
           : note.kind == "timeline_note" ? "timeline_chunk"
                                          : "";
}

} // namespace

void leaveTombstones(ServerState& state, const Record& note, const std::string& userId) {
    std::vector<Record> gone{note};
    if (const std::string itemKind = itemKindOf(note); !itemKind.empty())
        for (const Record& item : state.children(itemKind, note.owner, note.id))
            gone.push_back(item);
    // Each record is taken by value, so the originals stay as they are. The copy moves to the
    // leaving user, loses its team and gets an empty body, so no note content is kept under that
    // user. Kind, id and parent stay, because clearTombstones finds the rows by them.
    for (Record r : gone) {
        r.owner = userId;
        r.teamId.clear();
        r.body = nlohmann::json::object();
        r.deleteAt = r.updateAt = state.stamp();
        state.put(r);
    }
}

// One statement covers the note, matched by kind and id, and its items, matched by item kind and
// parent. The delete_at<>0 condition keeps live records of the same user out of the delete.
void clearTombstones(ServerState& state, const Record& note, const std::string& userId) {
    state.db().run("DELETE FROM records WHERE user_id=? AND delete_at<>0 AND "
                   "((kind=? AND id=?) OR (kind=? AND parent=?))",
                   {userId, note.kind, note.id, itemKindOf(note), note.id});
}

namespace {

struct Team {
    std::string teamId, ownerId, noteKind, noteId, code;
};

// The column name is joined into the SQL text, since SQLite cannot bind a name, so callers must
// pass a fixed literal such as "team_id" or "team_code". The value itself is bound.
std::optional<Team> findTeam(ServerState& state, const std::string& column,
                             const std::string& value) {
    Statement s(state.db().handle(), "SELECT team_id, owner_id, note_kind, note_id, team_code FROM "
                                     "teams WHERE " +
                                         column + "=?");
    s.bind({value});
    if (!s.step()) return std::nullopt;
    return Team{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

// A missing team and a viewer who is neither owner nor member get the same error, so the answer
// does not tell an outsider whether the team id exists. The owner is recognised from the teams
// row, without needing a membership row.
Team requireTeam(ServerState& state, const std::string& teamId, const std::string& viewer) {
    auto team = findTeam(state, "team_id", teamId);
    if (!team || (team->ownerId != viewer && !state.isTeamMember(teamId, viewer)))
        throw ApiError("TeamNotFound", "团队不存在");
    return *team;
}

} // namespace

void addTeamRoutes(Router& router) {
    router.add("GET", "/team_code",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         Team team = requireTeam(s, c.queryValue("team_id"), c.userId);
                         return {{"team_id", team.teamId}, {"team_code", team.code}};
                     }});
    router.add(
        "POST", "/reset_team_code",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  Team team = requireTeam(s, c.queryValue("team_id"), c.userId);
                  // requireTeam lets plain members through, who may fetch the code but not replace
                  // it, so ownership is tested separately.
                  if (team.ownerId != c.userId)
                      throw ApiError("PermissionDenied", "只有团队创建者可以重置邀请码");
                  const std::string code = freshTeamCode(s);
                  // Overwriting the column ends the old code at once: a join looks codes up in
                  // this column and no longer finds it. Existing members are not touched.
                  s.db().run("UPDATE teams SET team_code=? WHERE team_id=?", {code, team.teamId});
                  return {{"team_id", team.teamId}, {"team_code", code}};
              }});
    router.add(
        "POST", "/upgrade/join_team",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  const std::string code = requireText(c.body, "team_code", true);
                  // Codes are guessable: wrong ones are limited per session, account and
                  // address, and past a limit even the right one is refused.
                  SignInThrottle& throttle = s.signInThrottle();
                  throttle.refuseTeamCodeGuess(c.sessionId, c.userId, c.clientAddress, s.now());
                  auto team = findTeam(s, "team_code", code);
                  if (!team) {
                      // The wrong guess is counted before the throw, which leaves the handler;
                      // refuseTeamCodeGuess above is given the same session, account and address
                      // on the next try.
                      throttle.wrongTeamCode(c.sessionId, c.userId, c.clientAddress, s.now());
                      throw ApiError("TeamCodeInvalid", "邀请码无效");
                  }
                  if (team->ownerId == c.userId)
                      throw ApiError("AlreadyInTeam", "你是该团队的创建者");
                  // A pair that conflicts with a stored row is ignored rather than failing, so a
                  // repeated join goes on to the same reply as the first.
                  s.db().run("INSERT OR IGNORE INTO team_members(team_id, user_id) VALUES(?, ?)",
                             {team->teamId, c.userId});
                  json reply{{"team_id", team->teamId},
                             {"note_id", team->noteId},
                             {"note_type", team->noteKind},
                             {"team_type", team->noteKind}};
                  // When the note is not found the join still stands, and the reply simply lacks
                  // "note" and "chunks".
                  if (auto note = s.findOwned(team->noteKind, team->ownerId, team->noteId)) {
                      // Restamped so the new member's next pull brings the note and its items.
                      clearTombstones(s, *note, c.userId);
                      s.touchNoteAndItems(*note);
                      // The joined note and its items as the new member sees them, so
                      // the client shows it without waiting for a pull.
                      reply["note"] = s.toJson(*note, c.userId);
                      // Starts as an array, so a note kind without items answers [] rather than
                      // null.
                      json chunks = json::array();
                      if (const std::string itemKind = itemKindOf(*note); !itemKind.empty())
                          for (const Record& item : s.children(itemKind, note->owner, note->id))
                              chunks.push_back(s.toJson(item, c.userId));
                      reply["chunks"] = std::move(chunks);
                  }
                  return reply;
              }});
    router.add("POST", "/quit_team",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         const std::string teamId = requireText(c.body, "team_id", true);
                         // Membership is checked before anything is deleted, so quitting a second
                         // time ends in TeamNotFound.
                         Team team = requireTeam(s, teamId, c.userId);
                         if (team.ownerId == c.userId)
                             throw ApiError("PermissionDenied", "团队创建者不能退出团队");
                         s.db().run("DELETE FROM team_members WHERE team_id=? AND user_id=?",
                                    {teamId, c.userId});
                         // The note is looked up under the team's owner, because the member only
                         // sees it through the team. Without a note there is nothing to leave
                         // tombstones of, and quitting still succeeds.
                         if (auto note = s.findOwned(team.noteKind, team.ownerId, team.noteId))
                             leaveTombstones(s, *note, c.userId);
                         return {{"team_id", teamId}};
                     }});
}

} // namespace qx::server
