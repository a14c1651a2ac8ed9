#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The store's metadata in one SQLite file: buckets, objects (a body file per row id), multipart
// uploads and their parts. Row ids are never reused (AUTOINCREMENT), so a body file name is
// never taken twice. Every call is one short transaction under the database's own lock.
namespace qx::server {

struct BucketRow {
    std::string name;
    std::string acl = "private";
    std::string storageClass = "Standard";
    std::int64_t createdMs = 0;
};

struct ObjectRow {
    std::int64_t id = 0;
    std::string bucket, key;
    std::uint64_t size = 0;
    std::string eTag, crc64, contentType;
    std::string objectType = "Normal";
    std::string acl = "default";
    std::int64_t modifiedMs = 0;
    std::map<std::string, std::string> meta;
    std::string symlinkTarget;
};

struct UploadRow {
    std::string uploadId, bucket, key, contentType;
    std::int64_t initiatedMs = 0;
    std::map<std::string, std::string> meta;
};

struct PartRow {
    std::int64_t id = 0;
    std::string uploadId;
    int partNumber = 0;
    std::uint64_t size = 0;
    std::string eTag, crc64;
    std::int64_t modifiedMs = 0;
};

class StoreDatabase {
public:
    StoreDatabase() = default;
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    bool open(const std::filesystem::path& file, std::string* error);

    std::optional<BucketRow> bucket(const std::string& name);
    std::vector<BucketRow> buckets();
    bool insertBucket(const BucketRow& row);
    bool setBucketAcl(const std::string& name, const std::string& acl);
    bool bucketIsEmpty(const std::string& name); // no objects, no uploads
    bool deleteBucket(const std::string& name);

    std::optional<ObjectRow> object(const std::string& bucket, const std::string& key);
    // Objects of a bucket with keys after `after`, in key order, while `visit` answers true.
    void forEachObject(const std::string& bucket, const std::string& after,
                       const std::function<bool(const ObjectRow&)>& visit);
    // Inserts `row` as the object of its key under a new id, calls `place(newId)` to put the
    // body file in place, and commits only when that succeeds. The replaced row's id (whose
    // file the caller removes) goes to `replacedId`. Empty optional on failure (nothing changed).
    std::optional<std::int64_t> replaceObject(ObjectRow row,
                                              const std::function<bool(std::int64_t)>& place,
                                              std::optional<std::int64_t>* replacedId);
    bool updateObject(const ObjectRow& row); // size, eTag, crc, type, acl, time, meta by id
    std::optional<std::int64_t> deleteObject(const std::string& bucket, const std::string& key);

    bool insertUpload(const UploadRow& row);
    std::optional<UploadRow> upload(const std::string& uploadId);
    std::vector<UploadRow> uploads(const std::string& bucket);
    // Removes the upload and its parts; answers the part ids (whose files the caller removes).
    std::vector<std::int64_t> deleteUpload(const std::string& uploadId);
    // Same as replaceObject but for a part; the replaced part's id goes to `replacedId`.
    std::optional<std::int64_t> replacePart(PartRow row,
                                            const std::function<bool(std::int64_t)>& place,
                                            std::optional<std::int64_t>* replacedId);
    std::vector<PartRow> parts(const std::string& uploadId);

    std::vector<std::int64_t> allObjectIds();
    std::vector<std::int64_t> allPartIds();

private:
    bool exec(const char* sql);
    // The row `findOld` finds (if any) deleted by id, `insert` run, then `place(newId)`, all in
    // one transaction that commits only when every step succeeds.
    std::optional<std::int64_t>
    replaceRow(const std::function<std::optional<std::int64_t>()>& findOld, const char* deleteById,
               const std::function<bool()>& insert, const std::function<bool(std::int64_t)>& place,
               std::optional<std::int64_t>* replacedId);
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

} // namespace qx::server
