#pragma once
#include <string>
#include <utility>
#include <vector>

// The request signature as the client computes it: a string to sign made of the method,
// Content-MD5, Content-Type, Date (or Expires for presigned URLs), the "x-cs-" headers and the
// canonical resource, signed with HMAC-SHA1 and sent as Base64.
namespace qx::server::signature {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The query parameters that take part in the signature.
bool isSignedSubresource(const std::string& name);

// "/bucket/key?sub&sub=v" (bucket and key unencoded; "/" alone without bucket).
std::string canonicalResource(const std::string& bucket, const std::string& key, bool hasKey,
                              const Pairs& query);

// Header-signed form: method, Content-MD5, Content-Type, Date, the headers whose names begin
// with "x-cs-" (case-sensitive, sorted, "name:value\n"), the resource.
std::string stringToSign(const std::string& method, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const Pairs& headers, const std::string& resource);

// Presigned form: method, two empty lines, Expires, the resource.
std::string presignedStringToSign(const std::string& method, const std::string& expires,
                                  const std::string& resource);

std::string sign(const std::string& secret, const std::string& stringToSign);

} // namespace qx::server::signature
