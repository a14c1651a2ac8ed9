#pragma once
// Files to upload in parts, the requests for them, and what the store holds of an upload.
#include "StoreFixture.h"

#include "objectstore/CSMultipartRecords.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cstest {

inline constexpr std::uint64_t kPart = 262144;

// Progress calls of an upload, recorded from any thread.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::int64_t> sent, total, expected;
    CSNetworkingProgressBlock block();
    std::vector<std::int64_t> totals();
    std::size_t calls();
};

class MultipartFixture : public StoreFixture {
protected:
    // A file of `size` bytes of a fixed pseudo-random pattern (seeded), under the home folder.
    std::string makeFile(const std::string& name, std::uint64_t size, unsigned seed = 1);
    std::string fileBytes(const std::string& path) const;
    std::shared_ptr<CSMultipartUploadRequest> plainRequest(const std::string& path,
                                                           const std::string& key);
    // deleteUploadIdOnCancelling off and the records under recordDir().
    std::shared_ptr<CSResumableUploadRequest> resumableRequest(const std::string& path,
                                                               const std::string& key);
    std::string recordDir() const { return home.file("records"); }
    std::string partInfosDir() const { return home.file("Documents/cs_partInfos_storage_name"); }
    std::vector<std::string> filesIn(const std::string& folder) const;
    // The part numbers of the part PUTs the store received since the last clear, in order;
    // with `signedBy`, only those signed with that access key.
    std::vector<int> partNumbersSent(const std::string& signedBy = {}) const;
    // The parts the store holds of an upload (none when it does not know the upload).
    std::optional<std::vector<int>> storedParts(const std::shared_ptr<CSClient>& client,
                                                const std::string& key,
                                                const std::string& uploadId);
    std::shared_ptr<CSClient> crcClient(); // CRC-64 checking on
    void SetUp() override;
};

} // namespace cstest
