#include "FullDownload.h"

#include "ApiError.h"
#include "ServerState.h"
#include "StoredText.h"

#include <algorithm>
#include <limits>

namespace qx::server {

using nlohmann::json;

namespace {

// Records a slice plans at most (their order and sizes are read before their bodies).
constexpr int kPlanRows = 512;
// A record's reply text beyond its stored body: its ids, times, team keys and separator.
constexpr std::size_t kRecordExtra = 1024;
// A record's reply fields beyond its stored body, as the estimate of the reply's length counts
// them: its ids, the three stamps, the team keys and the separator.
constexpr std::size_t kEstimatedRecordFields = 120;
// The members beside the lists ("code", "msg") and the braces.
constexpr std::size_t kEstimatedFraming = 48;
// Reading a record: the stored text, the parser's buffers, the document and its reply text.
std::size_t readingCost(std::size_t storedBytes) {
    return 4 * storedBytes + 4096;
}

// The records `viewer` sees of a kind: their own, and those of the teams they belong to; live,
// or deleted since the reply began.
const char* const kVisible =
    " kind=? AND (user_id=? OR (team_id<>'' AND team_id IN (SELECT team_id FROM team_members "
    "WHERE user_id=?))) AND (delete_at=0 OR update_at>?)";

std::string quoted(const std::string& key) {
    return json(key).dump();
}

std::string dumped(const json& value) {
    // Stored texts may hold any bytes; they must not break the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

const std::vector<FullDownload::Array>& FullDownload::arrays() {
    static const std::vector<Array> all{{"common_notes", "common_note"},
                                        {"timeline_chunks", "timeline_chunk"},
                                        {"timeline_notes", "timeline_note"},
                                        {"todo_chunks", "todo_chunk"},
                                        {"todo_notes", "todo_note"}};
    return all;
}

FullDownload::FullDownload(FullDownloadSource source, std::string viewer)
    : source_(source), viewer_(std::move(viewer)), share_(source.budget) {
    for (const Array& array : arrays())
        members_.push_back(Member{array.key, std::nullopt, array.kind, false});
}

void FullDownload::setMembers(const json& members) {
    for (const auto& [key, value] : members.items())
        members_.push_back(Member{key, value, nullptr, false});
    // The order of the reply built whole: its members by key.
    std::stable_sort(members_.begin(), members_.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
}

void FullDownload::replaceArray(const std::string& key, std::optional<json> value) {
    for (Member& member : members_)
        if (member.key == key) {
            member.omitted = !value;
            member.whole = std::move(value);
            member.kind = nullptr;
        }
}

void FullDownload::begin() {
    startStamp_ = source_.state->db()
                      .queryInteger("SELECT value FROM meta WHERE key='last_stamp'")
                      .value_or(0);
    expectedLength_ = estimateLength();
    // The first array with records: its first slice must find room, or the reply is refused
    // before anything is written.
    for (const Member& member : members_) {
        if (!member.kind) continue;
        firstPlan_ = plan(member.kind, std::numeric_limits<std::int64_t>::min(), 0);
        if (firstPlan_.empty()) continue;
        firstPlanKind_ = member.kind;
        if (!share_.resize(textBytesOf(firstPlan_) + readingBytesOf(firstPlan_)))
            throw ApiError(kServerBusyCode, "server busy, try again later");
        return;
    }
}

std::vector<FullDownload::Planned> FullDownload::plan(const char* kind, std::int64_t afterStamp,
                                                      std::int64_t afterRowid) {
    ServerDatabase& db = source_.state->db();
    Statement order(db.handle(), std::string("SELECT rowid, update_at FROM records WHERE") +
                                     kVisible +
                                     " AND (update_at>? OR (update_at=? AND rowid>?)) "
                                     "ORDER BY update_at, rowid LIMIT ?");
    order.bind({std::string(kind), viewer_, viewer_, startStamp_, afterStamp, afterStamp,
                afterRowid, std::int64_t{kPlanRows}});
    // Sizes from the rows' headers: planning reads no body (those are read once, by the slice).
    StoredText bodies(db.handle(), "records", "body");
    std::vector<Planned> planned;
    std::size_t total = 0;
    while (order.step()) {
        const std::size_t stored = bodies.size(order.integer(0));
        if (!planned.empty() && total + stored > source_.sliceBytes) break;
        planned.push_back({order.integer(0), order.integer(1), stored});
        total += stored;
    }
    return planned;
}

std::uint64_t FullDownload::estimateLength() {
    ServerDatabase& db = source_.state->db();
    StoredText bodies(db.handle(), "records", "body");
    std::uint64_t length = kEstimatedFraming;
    for (const Member& member : members_) {
        if (!member.kind) continue;
        length += member.key.size() + 5; // "key":[],
        Statement rows(db.handle(), std::string("SELECT rowid FROM records WHERE") + kVisible);
        rows.bind({std::string(member.kind), viewer_, viewer_, startStamp_});
        while (rows.step())
            length += bodies.size(rows.integer(0)) + kEstimatedRecordFields;
    }
    return length;
}

std::size_t FullDownload::textBytesOf(const std::vector<Planned>& planned) const {
    std::size_t text = text_.size() + 64;
    for (const Planned& p : planned)
        text += p.storedBytes + kRecordExtra;
    return text;
}

std::size_t FullDownload::readingBytesOf(const std::vector<Planned>& planned) {
    std::size_t reading = 0;
    for (const Planned& p : planned)
        reading = std::max(reading, readingCost(p.storedBytes));
    return reading;
}

void FullDownload::readPlanned(const char* kind, const std::vector<Planned>& planned) {
    ServerDatabase& db = source_.state->db();
    Statement row(db.handle(),
                  std::string("SELECT kind, user_id, id, parent, team_id, create_at, update_at, "
                              "delete_at, body, length(CAST(body AS BLOB)) FROM records "
                              "WHERE rowid=? AND update_at=? AND") +
                      kVisible);
    for (const Planned& p : planned) {
        row.reset();
        row.bind({p.rowid, p.updateAt, std::string(kind), viewer_, viewer_, startStamp_});
        if (row.step()) {
            // Grown since it was planned: the difference must find room now, or the record
            // waits for the next slice.
            const auto stored = static_cast<std::size_t>(std::max<std::int64_t>(0, row.integer(9)));
            if (stored > p.storedBytes &&
                !share_.resize(share_.held() + readingCost(stored) - readingCost(p.storedBytes)))
                return;
            std::string piece = dumped(source_.state->toJson(readRecord(row), viewer_));
            const std::size_t needed = text_.size() + 1 + piece.size();
            if (needed > text_.capacity()) {
                // The old text and the new one both count while it is copied.
                if (!share_.resize(share_.held() + needed)) return;
                text_.reserve(needed);
            }
            if (!firstRecord_) text_ += ',';
            text_ += piece;
            firstRecord_ = false;
        }
        // Read, or changed since it was planned (then it comes later with its new stamp, or
        // went to a team this account left).
        cursorStamp_ = p.updateAt;
        cursorRowid_ = p.rowid;
    }
}

void FullDownload::openMember(const Member& member) {
    if (!firstMember_) text_ += ',';
    firstMember_ = false;
    text_ += quoted(member.key);
    text_ += ':';
}

bool FullDownload::nextPiece(bool& finished) {
    if (!started_) {
        text_ += '{';
        started_ = true;
    }
    while (member_ < members_.size()) {
        const Member& member = members_[member_];
        if (member.omitted) {
            ++member_;
            continue;
        }
        if (!member.kind) {
            openMember(member);
            text_ += dumped(*member.whole);
            ++member_;
            continue;
        }
        if (!arrayOpen_) {
            openMember(member);
            text_ += '[';
            arrayOpen_ = true;
            firstRecord_ = true;
            cursorStamp_ = std::numeric_limits<std::int64_t>::min();
            cursorRowid_ = 0;
        }
        std::vector<Planned> planned;
        if (!firstPlan_.empty() && firstPlanKind_ == member.kind) {
            planned.swap(firstPlan_); // reserved when the reply began
        } else {
            {
                std::lock_guard lock(*source_.dbMutex);
                planned = plan(member.kind, cursorStamp_, cursorRowid_);
            }
            // Room for the slice is waited for without the lock.
            const std::size_t cost = textBytesOf(planned) + readingBytesOf(planned);
            if (!planned.empty() &&
                !share_.resizeWaiting(std::max(share_.held(), cost), source_.busyWait))
                return false;
        }
        if (planned.empty()) {
            text_ += ']';
            arrayOpen_ = false;
            ++member_;
            continue;
        }
        text_.reserve(textBytesOf(planned));
        {
            std::lock_guard lock(*source_.dbMutex);
            readPlanned(member.kind, planned);
        }
        // The slice's text alone is held until it is written.
        share_.resize(text_.capacity() + 1);
        return true;
    }
    text_ += '}';
    finished = true;
    return true;
}

bool FullDownload::writeNext(const Write& write, bool& finished) {
    finished = false;
    if (!nextPiece(finished)) return false;
    const bool written = text_.empty() || write(text_.data(), text_.size());
    text_ = std::string(); // freed before its share is given back
    share_.resize(0);
    return written;
}

} // namespace qx::server
