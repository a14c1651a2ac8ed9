// The test hooks, accounts and seeding of NotesServer.
#include "NotesServer.h"

#include "ItemWrites.h"
#include "NoteKinds.h"
#include "NotesServerImpl.h"
#include "SessionAccess.h"

namespace qx::server {

// These hooks let a caller in the same process arm faults, watch and release held requests, run a
// request without a connection, and read or write accounts and records directly. Two mutexes split
// the shared state: dbMutex guards what lies in the database, hookMutex the faults, holds and
// counts, and no body here locks both itself. When the constructor could not build the state, the
// methods that need the database answer an empty, zero, null or -1 result, or do nothing. A
// release changes its bookkeeping under hookMutex and then wakes the holds through stopSignal,
// while holdSignal tells a waiting test that a hold has begun.
std::string NotesServer::createAccount(const std::string& username, const std::string& password,
                                       const std::string& nickname) {
    if (!impl_->state || !isAccountText(username)) return {};
    // The lock is declared before the transaction, so on every return the transaction ends first,
    // still under the lock.
    std::lock_guard lock(impl_->dbMutex);
    Transaction transaction(impl_->state->db());
    if (impl_->state->accountByName(username)) return {};
    Account account = impl_->state->createAccount(username, md5Hex(password), nickname);
    transaction.commit();
    return account.userId;
}

std::string NotesServer::lastVerificationCode(const std::string& username) const {
    if (!impl_->state) return {};
    std::lock_guard lock(impl_->dbMutex);
    return impl_->state->lastCode(username);
}

std::string NotesServer::userIdForUsername(const std::string& username) const {
    if (!impl_->state) return {};
    std::lock_guard lock(impl_->dbMutex);
    auto account = impl_->state->accountByName(username);
    return account ? account->userId : std::string();
}

void NotesServer::setFault(const std::string& path, PathFault fault) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->faults[path] = std::move(fault);
}

void NotesServer::setFaultCarrying(const std::string& text, PathFault fault) {
    // An empty text is found in every target and body, so arming it would hit all requests.
    if (text.empty()) return;
    std::lock_guard lock(impl_->hookMutex);
    // A vector searched in turn keeps the order of arming. With A and then B armed, arming A again
    // swaps its fault in place and A still comes first.
    for (auto& [armed, existing] : impl_->textFaults)
        if (armed == text) {
            existing = std::move(fault);
            return;
        }
    impl_->textFaults.emplace_back(text, std::move(fault));
}

void NotesServer::clearFaultCarrying(const std::string& text) {
    std::lock_guard lock(impl_->hookMutex);
    std::erase_if(impl_->textFaults, [&](const auto& armed) { return armed.first == text; });
}

void NotesServer::clearFault(const std::string& path) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->faults.erase(path);
}

void NotesServer::clearFaults() {
    // Holds already in progress are not ended by this: neither the release count nor the held
    // requests change.
    std::lock_guard lock(impl_->hookMutex);
    impl_->faults.clear();
    impl_->textFaults.clear();
    impl_->corruptions.clear();
}

void NotesServer::releaseHeldReplies() {
    {
        std::lock_guard lock(impl_->hookMutex);
        // A count rather than a flag, since a hold ends only for a release later than its
        // request's arrival. A request that arrived at count 4 is let go once this makes it 5,
        // even if its hold begins afterwards; one arriving at 5 holds as usual.
        ++impl_->releases;
    }
    impl_->stopSignal.notify_all();
}

int NotesServer::heldReplies() const {
    std::lock_guard lock(impl_->hookMutex);
    return impl_->holding;
}

NotesServer::MemoryFigures NotesServer::memoryFigures() const {
    // The figures are read one after another under no common lock, so under load they may belong
    // to slightly different moments.
    MemoryFigures figures;
    figures.bodies = impl_->bodyBudget.inFlight();
    figures.bodiesHighest = impl_->bodyBudget.highest();
    figures.bodiesAwaitingHandBack = impl_->bodyBudget.awaitingHandBack();
    // A negative count cast to an unsigned size would turn into a huge number, so it is raised to
    // 0 first.
    figures.pagesWaiting = static_cast<std::size_t>(std::max(0, impl_->sharePagesWaiting.load()));
    // Without a hub there are no heads to count, and both figures keep their initial 0.
    if (impl_->hub) {
        figures.heads = impl_->hub->headBytes();
        figures.headsHighest = impl_->hub->headBytesHighest();
    }
    return figures;
}

std::map<int, std::string> NotesServer::heldRequests() const {
    std::lock_guard lock(impl_->hookMutex);
    return impl_->held;
}

bool NotesServer::releaseHeldReply(int turn) {
    {
        std::lock_guard lock(impl_->hookMutex);
        // Only a turn held now is recorded. A turn not given yet would otherwise stay in the set
        // and could end that later hold at once.
        if (!impl_->held.count(turn)) return false;
        impl_->releasedTurns.insert(turn);
    }
    // All holds wait on one signal, so all are woken and each must look for its own turn; waking
    // just one could pick the wrong hold.
    impl_->stopSignal.notify_all();
    return true;
}

bool NotesServer::awaitHeldRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->hookMutex);
    // The condition is tested before waiting, so holds that began earlier count too, and a count
    // of 0 succeeds at once. The wait gives up hookMutex, which lets new holds register.
    return impl_->holdSignal.wait_for(lock, timeout, [&] { return impl_->held.size() >= count; });
}

int NotesServer::requestCount(const std::string& path) const {
    std::lock_guard lock(impl_->hookMutex);
    // A lookup with find adds no entry for a path that was never requested.
    auto it = impl_->counts.find(path);
    return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::string> NotesServer::requestSessions(const std::string& path) const {
    std::lock_guard lock(impl_->hookMutex);
    auto it = impl_->sessions.find(path);
    return it == impl_->sessions.end() ? std::vector<std::string>() : it->second;
}

void NotesServer::resetRequestCounts() {
    std::lock_guard lock(impl_->hookMutex);
    impl_->counts.clear();
    impl_->sessions.clear();
}

void NotesServer::setBanned(const std::string& userId, bool banned) {
    if (!impl_->state) return;
    std::lock_guard lock(impl_->dbMutex);
    // An unknown user changes no row and is not reported.
    impl_->state->db().run("UPDATE users SET banned=? WHERE user_id=?",
                           {std::int64_t{banned ? 1 : 0}, userId});
}

void NotesServer::expireSession(const std::string& sessionId) {
    if (!impl_->state) return;
    std::lock_guard lock(impl_->dbMutex);
    impl_->state->db().run("UPDATE sessions SET state='expired' WHERE session_id=?", {sessionId});
}

void NotesServer::setDeviceLimit(int limit) {
    std::lock_guard lock(impl_->dbMutex);
    if (impl_->state) impl_->state->options().deviceLimit = limit;
}

void NotesServer::setClock(std::function<std::int64_t()> microsecondsNow) {
    impl_->clock.setSource(std::move(microsecondsNow));
}

void NotesServer::setTime(std::int64_t microsecondsSince1970) {
    // The source gives the same instant at each call, so time stands still until the clock is set
    // again.
    impl_->clock.setSource([microsecondsSince1970] { return microsecondsSince1970; });
}

std::int64_t NotesServer::nowMicroseconds() const {
    return impl_->clock.nowMicroseconds();
}

nlohmann::json NotesServer::serveDirect(const DirectRequest& request) {
    httplib::Request req;
    req.method = request.method;
    req.target = request.target;
    // "/common_note?a=1" gives "/common_note"; without a question mark find answers npos and the
    // whole target is the path.
    req.path = request.target.substr(0, request.target.find('?'));
    for (const auto& [name, value] : request.headers)
        req.headers.emplace(name, value);
    req.remote_addr = request.remoteAddress;
    // Passing this pointer is what lets a full download run here: its records come back through it
    // and are then read into the reply's other members.
    std::shared_ptr<FullDownload> streamed;
    nlohmann::json reply = impl_->process(req, request.body, nullptr, &streamed);
    return streamed ? Impl::readWhole(*streamed, std::move(reply)) : reply;
}

std::size_t NotesServer::noncesHeld() const {
    return impl_->signatures.noncesHeld();
}

void NotesServer::corruptNextReply(const std::string& path, const std::string& key,
                                   ReplyCorruption how) {
    std::lock_guard lock(impl_->hookMutex);
    // One spoiling is kept per path, so a second call before the reply replaces the first.
    impl_->corruptions[path] = {key, how};
}

int NotesServer::seed(const std::string& kind, const std::string& userId,
                      const nlohmann::json& records) {
    const KindInfo* info = kindInfo(kind);
    if (!impl_->state || !info || !records.is_array()) return -1;
    std::lock_guard lock(impl_->dbMutex);
    ServerState& state = *impl_->state;
    try {
        return Impl::seedLocked(state, *info, userId, records);
    } catch (const std::exception&) {
        return -1; // a mistyped time: the transaction rolled back
    }
}

// The caller must hold dbMutex already; locking it here again would deadlock, as the mutex is not
// recursive.
int NotesServer::Impl::seedLocked(ServerState& state, const KindInfo& info,
                                  const std::string& userId, const nlohmann::json& records) {
    Transaction transaction(state.db());
    // One reservation of consecutive stamps: a benchmark seeds tens of thousands of rows.
    std::int64_t next = state.stamps(static_cast<int>(std::max<std::size_t>(records.size(), 1)));
    for (const auto& object : records) {
        // The order of the tests matters: the id is read as a string only once it is known to be
        // there and to be one.
        if (!object.is_object() || !object.contains(info.idKey) ||
            !object[info.idKey].is_string() || object[info.idKey].get<std::string>().empty())
            return -1; // the transaction rolls back: nothing seeded
        Record r;
        r.kind = info.kind;
        r.owner = userId;
        r.id = object[info.idKey].get<std::string>();
        state.reserveId(r.id);
        // A missing parent becomes empty text, but one of another JSON type throws, which seed()
        // turns into -1 for the whole batch.
        if (!info.parentKey.empty()) r.parent = object.value(info.parentKey, "");
        r.teamId = object.value("team_id", "");
        // The body starts as a copy of the object and then loses the keys kept in the record's own
        // fields, so no second value can disagree with them. A given "update_at" is ignored, and
        // "team_role" is dropped.
        r.body = object;
        for (const char* key : {"note_id", "chunk_id", "folder_id", "team_id", "team_role",
                                "create_at", "update_at", "delete_at"})
            r.body.erase(key);
        if (!info.parentKey.empty()) r.body.erase(info.parentKey);
        // With 1000 as the first stamp, three records get 1000, 1001 and 1002 in array order,
        // which uses up exactly the stamps reserved.
        r.updateAt = next++;
        // Without a "create_at" the record counts as created at its own update stamp.
        r.createAt = object.value("create_at", r.updateAt);
        r.deleteAt = object.value("delete_at", std::int64_t{0});
        state.put(r);
        // A seeded item or note is another client's whole write of it.
        if (r.kind == "todo_chunk" || r.kind == "timeline_chunk" || noteKindByType(r.kind))
            recordWholeUpdate(state, r, {});
    }
    transaction.commit();
    // This is the length of the array: an id given twice counts twice, and an empty array answers
    // 0.
    return static_cast<int>(records.size());
}

int NotesServer::recordCount(const std::string& kind, const std::string& userId) const {
    if (!impl_->state) return 0;
    std::lock_guard lock(impl_->dbMutex);
    return static_cast<int>(
        impl_->state->db()
            .queryInteger("SELECT count(*) FROM records WHERE kind=? AND user_id=?", {kind, userId})
            .value_or(0));
}

nlohmann::json NotesServer::record(const std::string& kind, const std::string& userId,
                                   const std::string& id) const {
    if (!impl_->state) return nullptr;
    std::lock_guard lock(impl_->dbMutex);
    auto found = impl_->state->findOwned(kind, userId, id);
    if (!found) return nullptr;
    return impl_->state->toJson(*found, userId);
}

std::vector<nlohmann::json> NotesServer::records(const std::string& kind,
                                                 const std::string& userId) const {
    std::vector<nlohmann::json> out;
    if (!impl_->state) return out;
    std::lock_guard lock(impl_->dbMutex);
    std::vector<std::string> ids;
    {
        // The ids are gathered first and the statement is closed by its block, so no read is still
        // open when the lookups below run their own queries. dbMutex stays locked across both
        // steps, so no other holder changes the records between them.
        Statement s(impl_->state->db().handle(),
                    "SELECT id FROM records WHERE kind=? AND user_id=? ORDER BY rowid");
        s.bind({kind, userId});
        while (s.step())
            ids.push_back(s.text(0));
    }
    for (const auto& id : ids)
        if (auto found = impl_->state->findOwned(kind, userId, id))
            out.push_back(impl_->state->toJson(*found, userId));
    return out;
}

} // namespace qx::server
