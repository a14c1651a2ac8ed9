/*
 * Keeps buckets, objects, uploads and parts in one SQLite connection, which must be opened before
 * the other methods are used. The public methods that run SQL take the mutex first, then prepare,
 * bind and step a Statement, and copy the rows out before returning. Replacing an object or a part
 * goes through replaceRow, which ties the row change and a caller's callback into one transaction.
 * Row ids are handed back to callers, who learn from them which entry was added, replaced or
 * removed.
 */
#include "StoreDatabase.h"
#include "DataFiles.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace qx::server {

namespace {

// One prepared statement, finalized on scope exit.
class Statement {
public:
    // A failed prepare leaves stmt_ null. Stepping it then reports neither a row nor completion,
    // so queries look empty and writes return false; finalizing null does nothing.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int i, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as metaText(row.meta)
        // may be bound. Parameters count from 1, while the columns read below count from 0.
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // False at the end of the rows and on an error alike, so a loop over step() stops in both
    // cases.
    bool step() { return sqlite3_step(stmt_) == SQLITE_ROW; }
    // For statements that return no rows: true once the write has run to its end, false for
    // example when a constraint refuses it.
    bool done() { return sqlite3_step(stmt_) == SQLITE_DONE; }
    std::string text(int col) const {
        // The text must be fetched before its byte count, since fetching may convert the value.
        // Using the count keeps embedded NULs, and SQL NULL becomes an empty string.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string metaText(const std::map<std::string, std::string>& meta) {
    return nlohmann::json(meta).dump();
}

std::map<std::string, std::string> metaFrom(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends as an empty map. Members that are not strings are skipped: {"a":"1","b":2} yields only
    // a.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return {};
    std::map<std::string, std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it->is_string()) out[it.key()] = it->get<std::string>();
    return out;
}

// The integer in the first column of the query's first row, if it has one.
std::optional<std::int64_t> firstInteger(Statement& query) {
    if (!query.step()) return std::nullopt;
    return query.integer(0);
}

// The integers in the first column of every row of the query.
std::vector<std::int64_t> allIntegers(Statement& query) {
    std::vector<std::int64_t> out;
    while (query.step())
        out.push_back(query.integer(0));
    return out;
}

// objectFrom reads these columns by position, so a change in the order or number here must be made
// there too.
constexpr const char* kObjectColumns =
    "id, bucket, key, size, etag, crc, content_type, object_type, acl, modified, meta, "
    "symlink_target";

ObjectRow objectFrom(const Statement& s) {
    ObjectRow r;
    r.id = s.integer(0);
    r.bucket = s.text(1);
    r.key = s.text(2);
    // SQLite integers are signed 64-bit; the size was cast the other way when it was bound.
    r.size = static_cast<std::uint64_t>(s.integer(3));
    r.eTag = s.text(4);
    r.crc64 = s.text(5);
    r.contentType = s.text(6);
    r.objectType = s.text(7);
    r.acl = s.text(8);
    r.modifiedMs = s.integer(9);
    r.meta = metaFrom(s.text(10));
    r.symlinkTarget = s.text(11);
    return r;
}

// Expects the column order that both upload() and uploads() spell out in their SELECT lists.
UploadRow uploadFrom(const Statement& s) {
    UploadRow u;
    u.uploadId = s.text(0);
    u.bucket = s.text(1);
    u.key = s.text(2);
    u.contentType = s.text(3);
    u.initiatedMs = s.integer(4);
    u.meta = metaFrom(s.text(5));
    return u;
}

} // namespace

StoreDatabase::~StoreDatabase() {
    if (db_) sqlite3_close(db_);
}

bool StoreDatabase::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool StoreDatabase::open(const std::filesystem::path& file, std::string* error) {
    std::lock_guard lock(mutex_);
    makePrivateFile(file); // SQLite gives its journal and WAL files the database's mode
    // SQLite normally leaves a handle in db_ even when opening fails, which lets sqlite3_errmsg
    // explain the error and the destructor close it.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        if (error) *error = "cannot open " + file.string() + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Runs on each open; IF NOT EXISTS keeps existing tables as they are, so a column added here
    // does not reach a database that already has the table. AUTOINCREMENT keeps the id of a
    // deleted row from being given out again, so an old id cannot come to mean a newer object or
    // part. The UNIQUE pairs allow one row per bucket and key, and one per upload and part number.
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS buckets(name TEXT PRIMARY KEY, acl TEXT NOT NULL, "
        "  storage_class TEXT NOT NULL, created INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "  bucket TEXT NOT NULL, key TEXT NOT NULL, size INTEGER NOT NULL, etag TEXT NOT NULL, "
        "  crc TEXT NOT NULL, content_type TEXT NOT NULL, object_type TEXT NOT NULL, "
        "  acl TEXT NOT NULL, modified INTEGER NOT NULL, meta TEXT NOT NULL, "
        "  symlink_target TEXT NOT NULL, UNIQUE(bucket, key));"
        "CREATE TABLE IF NOT EXISTS uploads(upload_id TEXT PRIMARY KEY, bucket TEXT NOT NULL, "
        "  key TEXT NOT NULL, content_type TEXT NOT NULL, initiated INTEGER NOT NULL, "
        "  meta TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS parts(id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "  upload_id TEXT NOT NULL, part_number INTEGER NOT NULL, size INTEGER NOT NULL, "
        "  etag TEXT NOT NULL, crc TEXT NOT NULL, modified INTEGER NOT NULL, "
        "  UNIQUE(upload_id, part_number));";
    if (!exec(schema)) {
        if (error) *error = std::string("cannot create the store's tables: ") + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

std::optional<BucketRow> StoreDatabase::bucket(const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT name, acl, storage_class, created FROM buckets WHERE name=?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return BucketRow{s.text(0), s.text(1), s.text(2), s.integer(3)};
}

std::vector<BucketRow> StoreDatabase::buckets() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT name, acl, storage_class, created FROM buckets ORDER BY name");
    std::vector<BucketRow> out;
    while (s.step())
        out.push_back(BucketRow{s.text(0), s.text(1), s.text(2), s.integer(3)});
    return out;
}

bool StoreDatabase::insertBucket(const BucketRow& row) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO buckets(name, acl, storage_class, created) VALUES(?,?,?,?)");
    s.bind(1, row.name).bind(2, row.acl).bind(3, row.storageClass).bind(4, row.createdMs);
    // A name already taken breaks the primary key: the result is false and the existing row stays
    // unchanged.
    return s.done();
}

bool StoreDatabase::setBucketAcl(const std::string& name, const std::string& acl) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE buckets SET acl=? WHERE name=?");
    s.bind(1, acl).bind(2, name);
    // An UPDATE that matches no row still completes, so the change count is what tells a missing
    // bucket. Setting the same ACL again counts as a change and returns true.
    return s.done() && sqlite3_changes(db_) == 1;
}

bool StoreDatabase::bucketIsEmpty(const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement a(db_, "SELECT 1 FROM objects WHERE bucket=? LIMIT 1");
    a.bind(1, name);
    if (a.step()) return false;
    // An upload still in progress also keeps the bucket from being empty, even with no object
    // stored.
    Statement b(db_, "SELECT 1 FROM uploads WHERE bucket=? LIMIT 1");
    b.bind(1, name);
    return !b.step();
}

bool StoreDatabase::deleteBucket(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Removes the bucket's own row only. No foreign key ties objects or uploads to it, so callers
    // have to establish with bucketIsEmpty that none are left.
    Statement s(db_, "DELETE FROM buckets WHERE name=?");
    s.bind(1, name);
    return s.done() && sqlite3_changes(db_) == 1;
}

std::optional<ObjectRow> StoreDatabase::object(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mutex_);
    std::string sql =
        std::string("SELECT ") + kObjectColumns + " FROM objects WHERE bucket=? AND key=?";
    Statement s(db_, sql.c_str());
    s.bind(1, bucket).bind(2, key);
    if (!s.step()) return std::nullopt;
    return objectFrom(s);
}

void StoreDatabase::forEachObject(const std::string& bucket, const std::string& after,
                                  const std::function<bool(const ObjectRow&)>& visit) {
    std::lock_guard lock(mutex_);
    std::string sql = std::string("SELECT ") + kObjectColumns +
                      " FROM objects WHERE bucket=? AND key>? ORDER BY key";
    Statement s(db_, sql.c_str());
    s.bind(1, bucket).bind(2, after);
    // The visitor runs with the mutex held, so calls from other threads wait until the walk ends;
    // returning false ends it early. Rows are built one at a time rather than collected first.
    while (s.step())
        if (!visit(objectFrom(s))) return;
}

std::optional<std::int64_t>
StoreDatabase::replaceRow(const std::function<std::optional<std::int64_t>()>& findOld,
                          const char* deleteById, const std::function<bool()>& insert,
                          const std::function<bool(std::int64_t)>& place,
                          std::optional<std::int64_t>* replacedId) {
    // Expects the caller to hold the mutex. IMMEDIATE takes the write lock at the start, so no
    // other connection can change the row between findOld and the insert.
    if (!exec("BEGIN IMMEDIATE")) return std::nullopt;
    const std::optional<std::int64_t> old = findOld();
    bool ok = true;
    // The old row has to go before the insert, or the UNIQUE pair would refuse the new one. The
    // new row thus gets a new id instead of keeping the old one.
    if (old) {
        Statement d(db_, deleteById);
        d.bind(1, *old);
        ok = d.done();
    }
    ok = ok && insert();
    // Must be read before another insert on this connection; when the insert failed, the value is
    // not used.
    std::int64_t id = sqlite3_last_insert_rowid(db_);
    // `place` gets the new id while the change can still be undone. If it returns false, or the
    // commit fails, the rollback brings the old row back; it restores rows only, not what `place`
    // did elsewhere.
    if (!ok || !place(id) || !exec("COMMIT")) {
        exec("ROLLBACK");
        return std::nullopt;
    }
    // Set only after the commit, so a failure leaves the caller's variable untouched. Replacing
    // row 7 with row 8 returns 8 and stores 7 here; a first insert stores nullopt.
    if (replacedId) *replacedId = old;
    return id;
}

std::optional<std::int64_t>
StoreDatabase::replaceObject(ObjectRow row, const std::function<bool(std::int64_t)>& place,
                             std::optional<std::int64_t>* replacedId) {
    std::lock_guard lock(mutex_);
    // These lambdas use `row` by reference and run inside replaceRow, before this call returns.
    // Each one's statement is finalized when the lambda ends, ahead of the commit.
    auto findOld = [&] {
        Statement q(db_, "SELECT id FROM objects WHERE bucket=? AND key=?");
        q.bind(1, row.bucket).bind(2, row.key);
        return firstInteger(q);
    };
    auto insert = [&] {
        Statement s(db_, "INSERT INTO objects(bucket, key, size, etag, crc, content_type, "
                         "object_type, acl, modified, meta, symlink_target) "
                         "VALUES(?,?,?,?,?,?,?,?,?,?,?)");
        s.bind(1, row.bucket).bind(2, row.key).bind(3, static_cast<std::int64_t>(row.size));
        s.bind(4, row.eTag).bind(5, row.crc64).bind(6, row.contentType).bind(7, row.objectType);
        s.bind(8, row.acl).bind(9, row.modifiedMs).bind(10, metaText(row.meta));
        s.bind(11, row.symlinkTarget);
        return s.done();
    };
    return replaceRow(findOld, "DELETE FROM objects WHERE id=?", insert, place, replacedId);
}

bool StoreDatabase::updateObject(const ObjectRow& row) {
    std::lock_guard lock(mutex_);
    // Changes the row in place, so its id stays, unlike replaceObject. Bucket, key and symlink
    // target are not in the SET list, so differing values in `row` are ignored for them.
    Statement s(db_, "UPDATE objects SET size=?, etag=?, crc=?, object_type=?, acl=?, "
                     "modified=?, meta=?, content_type=? WHERE id=?");
    s.bind(1, static_cast<std::int64_t>(row.size)).bind(2, row.eTag).bind(3, row.crc64);
    s.bind(4, row.objectType).bind(5, row.acl).bind(6, row.modifiedMs).bind(7, metaText(row.meta));
    s.bind(8, row.contentType).bind(9, row.id);
    // False when the id is gone, for example because the object was replaced after the caller read
    // it.
    return s.done() && sqlite3_changes(db_) == 1;
}

std::optional<std::int64_t> StoreDatabase::deleteObject(const std::string& bucket,
                                                        const std::string& key) {
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT id FROM objects WHERE bucket=? AND key=?");
    q.bind(1, bucket).bind(2, key);
    if (!q.step()) return std::nullopt;
    // The id is read first because the caller needs it once the row is deleted. Nullopt covers
    // both a missing object and a failed delete.
    std::int64_t id = q.integer(0);
    Statement d(db_, "DELETE FROM objects WHERE id=?");
    d.bind(1, id);
    if (!d.done()) return std::nullopt;
    return id;
}

bool StoreDatabase::insertUpload(const UploadRow& row) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO uploads(upload_id, bucket, key, content_type, initiated, meta) "
                     "VALUES(?,?,?,?,?,?)");
    s.bind(1, row.uploadId).bind(2, row.bucket).bind(3, row.key).bind(4, row.contentType);
    s.bind(5, row.initiatedMs).bind(6, metaText(row.meta));
    // False when the upload id exists already.
    return s.done();
}

std::optional<UploadRow> StoreDatabase::upload(const std::string& uploadId) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT upload_id, bucket, key, content_type, initiated, meta FROM uploads "
                     "WHERE upload_id=?");
    s.bind(1, uploadId);
    if (!s.step()) return std::nullopt;
    return uploadFrom(s);
}

std::vector<UploadRow> StoreDatabase::uploads(const std::string& bucket) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT upload_id, bucket, key, content_type, initiated, meta FROM uploads "
                     "WHERE bucket=? ORDER BY key, upload_id");
    s.bind(1, bucket);
    std::vector<UploadRow> out;
    while (s.step())
        out.push_back(uploadFrom(s));
    return out;
}

std::vector<std::int64_t> StoreDatabase::deleteUpload(const std::string& uploadId) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    exec("BEGIN IMMEDIATE");
    {
        // The part ids must be collected before the deletes, as they are the result. Doing it in
        // the same transaction keeps the list equal to the rows removed.
        Statement q(db_, "SELECT id FROM parts WHERE upload_id=?");
        q.bind(1, uploadId);
        ids = allIntegers(q);
    }
    Statement a(db_, "DELETE FROM parts WHERE upload_id=?");
    a.bind(1, uploadId);
    Statement b(db_, "DELETE FROM uploads WHERE upload_id=?");
    b.bind(1, uploadId);
    // Parts and upload go together or not at all: a failed step skips the rest and rolls back. An
    // empty result can mean a failure, an unknown upload or an upload without parts.
    if (!a.done() || !b.done() || !exec("COMMIT")) {
        exec("ROLLBACK");
        return {};
    }
    return ids;
}

std::optional<std::int64_t>
StoreDatabase::replacePart(PartRow row, const std::function<bool(std::int64_t)>& place,
                           std::optional<std::int64_t>* replacedId) {
    std::lock_guard lock(mutex_);
    auto findOld = [&] {
        // Sending a part number again replaces that part under a new id. The uploads table is not
        // consulted, so whether the upload exists is for the caller to check.
        Statement q(db_, "SELECT id FROM parts WHERE upload_id=? AND part_number=?");
        q.bind(1, row.uploadId).bind(2, static_cast<std::int64_t>(row.partNumber));
        return firstInteger(q);
    };
    auto insert = [&] {
        Statement s(db_, "INSERT INTO parts(upload_id, part_number, size, etag, crc, modified) "
                         "VALUES(?,?,?,?,?,?)");
        s.bind(1, row.uploadId).bind(2, static_cast<std::int64_t>(row.partNumber));
        s.bind(3, static_cast<std::int64_t>(row.size)).bind(4, row.eTag).bind(5, row.crc64);
        s.bind(6, row.modifiedMs);
        return s.done();
    };
    return replaceRow(findOld, "DELETE FROM parts WHERE id=?", insert, place, replacedId);
}

std::vector<PartRow> StoreDatabase::parts(const std::string& uploadId) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, upload_id, part_number, size, etag, crc, modified FROM parts "
                     "WHERE upload_id=? ORDER BY part_number");
    s.bind(1, uploadId);
    std::vector<PartRow> out;
    while (s.step()) {
        PartRow p;
        p.id = s.integer(0);
        p.uploadId = s.text(1);
        p.partNumber = static_cast<int>(s.integer(2));
        p.size = static_cast<std::uint64_t>(s.integer(3));
        p.eTag = s.text(4);
        p.crc64 = s.text(5);
        p.modifiedMs = s.integer(6);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::int64_t> StoreDatabase::allObjectIds() {
    std::lock_guard lock(mutex_);
    // The ids come in no promised order.
    Statement s(db_, "SELECT id FROM objects");
    return allIntegers(s);
}

std::vector<std::int64_t> StoreDatabase::allPartIds() {
    std::lock_guard lock(mutex_);
    // Parts are numbered apart from objects, so the same id can occur in both lists; keep the two
    // sets separate.
    Statement s(db_, "SELECT id FROM parts");
    return allIntegers(s);
}

} // namespace qx::server
