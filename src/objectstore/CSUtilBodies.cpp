// CSUtil: the XML and form bodies of the requests that carry one. Texts placed inside XML
// elements are escaped, so a key holding "&" or "<" still makes a well-formed document.
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "objectstore/CSXMLDictionary.h"

#include "platform/crypto/Encoding.h"

// Builds five request bodies as text and turns each into bytes with qx::dataFromString as its last
// step. Three are small XML documents, and the caller's text in them passes through
// cs_XMLEncodedString. The other two are "x-cs-process=" texts, which are not XML and take no such
// escaping. The methods share no state and do not call one another, and the XML ones log the whole
// body at verbose level before returning it.
qx::Data
CSUtil::constructHttpBodyFromPartInfos(const std::vector<std::shared_ptr<CSPartInfo>>& parts) {
    std::string body = "<CompleteMultipartUpload>\n";
    for (const auto& part : parts) {
        // Null entries are skipped, and the rest keep the order of the vector, since nothing is
        // sorted here. An empty list still gives the root element, and a part without an ETag gets
        // an empty ETag element.
        if (!part) continue;
        body += "<Part>\n<PartNumber>" + std::to_string(part->partNum) + "</PartNumber>\n<ETag>" +
                cs_XMLEncodedString(part->eTag.value_or("")) + "</ETag>\n</Part>\n";
    }
    body += "</CompleteMultipartUpload>\n";
    CSLogVerbose("constucted complete multipart upload body:\n" + body);
    return qx::dataFromString(body);
}

qx::Data CSUtil::constructHttpBodyForDeleteMultipleObjects(const std::vector<std::string>& keys,
                                                           bool quiet) {
    std::string body = "<Delete>\n<Quiet>";
    body += quiet ? "true" : "false";
    body += "</Quiet>\n";
    // With no keys the document holds just the Quiet element.
    for (const auto& key : keys)
        body += "<Object>\n<Key>" + cs_XMLEncodedString(key) + "</Key>\n</Object>\n";
    body += "</Delete>\n";
    CSLogVerbose("constucted delete multiple objects body:\n" + body);
    return qx::dataFromString(body);
}

qx::Data CSUtil::constructHttpBodyForCreateBucketWithLocation(const std::string& location) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateBucketConfiguration>\n"
                       "<LocationConstraint>" +
                       cs_XMLEncodedString(location) +
                       "</LocationConstraint>\n</CreateBucketConfiguration>\n";
    CSLogVerbose("constucted create bucket body:\n" + body);
    return qx::dataFromString(body);
}

qx::Data
CSUtil::constructHttpBodyForTriggerCallback(const std::optional<std::string>& callbackParam,
                                            const std::optional<std::string>& callbackVaribles) {
    std::string body = "x-cs-process=trigger/callback,callback_";
    // Both labels are always written, so two absent or blank arguments give
    // "callback_,callback-var_". The blank test works on a trimmed copy, and the text appended is
    // the argument untrimmed.
    if (cs_isNotEmpty(callbackParam)) body += *callbackParam;
    body += ",callback-var_";
    if (cs_isNotEmpty(callbackVaribles)) body += *callbackVaribles;
    return qx::dataFromString(body);
}

qx::Data CSUtil::constructHttpBodyForImagePersist(const std::string& action,
                                                  const std::string& toBucket,
                                                  const std::string& toObjectKey) {
    std::string body = "x-cs-process=";
    // The prefix is added just when "image/" occurs nowhere in the action: "resize,w_100" becomes
    // "image/resize,w_100", while "image/resize,w_100" stays as it is.
    if (action.find("image/") == std::string::npos) body += "image/";
    // Key and bucket go in as base64, whose alphabet has neither "," nor "|", so such characters
    // in a key cannot be taken for the separators of this text. The key "a/b" is written as
    // "o_YS9i".
    body += action + "|sys/saveas,o_" + qx::crypto::base64Encode(toObjectKey) + ",b_" +
            qx::crypto::base64Encode(toBucket);
    return qx::dataFromString(body);
}
