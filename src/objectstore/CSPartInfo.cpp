/*
 * Builds the record of an uploaded part and turns it into a dictionary for storage or a line of
 * text for logs.
 */
#include "objectstore/CSPartInfo.h"
#include "objectstore/CSLog.h"

#include "platform/foundation/NumberText.h"

std::shared_ptr<CSPartInfo> CSPartInfo::partInfoWithPartNum(std::int32_t partNum,
                                                            std::optional<std::string> eTag,
                                                            std::int64_t size,
                                                            std::uint64_t crc64) {
    // A fresh object for each call, so later changes to it reach only those who share this
    // pointer.
    auto info = std::make_shared<CSPartInfo>();
    info->partNum = partNum;
    info->eTag = std::move(eTag);
    info->size = size;
    info->crc64 = crc64;
    return info;
}

qx::Dictionary CSPartInfo::entityToDictionary() const {
    qx::Dictionary d;
    d.set("partNum", qx::Value(qx::Number::int64(partNum, 'i')));
    if (eTag) d.set("eTag", qx::Value(*eTag));
    d.set("size", qx::Value(qx::Number::int64(size)));
    // Stored unsigned because a CRC-64 may use the top bit, which a signed 64-bit number would
    // show as negative.
    d.set("crc64", qx::Value(qx::Number::uint64(crc64)));
    return d;
}

std::string CSPartInfo::description() const {
    // Labels the size "partSize", while the dictionary key is "size"; do not parse one form as the
    // other.
    return "CSPartInfo<" + cs_addressText(this) + ">:{partNum: " + std::to_string(partNum) +
           ",eTag: " + eTag.value_or("(null)") + ",partSize: " + std::to_string(size) +
           ",crc64: " + std::to_string(crc64) + "}";
}
