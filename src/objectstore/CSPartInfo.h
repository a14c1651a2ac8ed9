#pragma once
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One uploaded part of a multipart upload.
class CSPartInfo : public qx::Object {
public:
    std::int32_t partNum = 0;
    std::optional<std::string> eTag; // as the service returned it; none when not known
    std::int64_t size = 0;
    std::uint64_t crc64 = 0; // 0 when not known

    static std::shared_ptr<CSPartInfo> partInfoWithPartNum(std::int32_t partNum,
                                                           std::optional<std::string> eTag,
                                                           std::int64_t size,
                                                           std::uint64_t crc64 = 0);
    // {"partNum", "eTag" (only when known), "size", "crc64"}: the form the client keeps in its
    // local part list.
    qx::Dictionary entityToDictionary() const;
    std::shared_ptr<CSPartInfo> copy() const { return std::make_shared<CSPartInfo>(*this); }

    std::string className() const override { return "CSPartInfo"; }
    std::string description() const override;
};
