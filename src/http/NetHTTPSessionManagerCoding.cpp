/*
 * Turns a session manager into a dictionary and rebuilds one from it. Encoding starts from the
 * base class's archive and adds the base URL, the serializers and the security policy; a
 * serializer becomes an entry with its class name and its own properties. Decoding first builds a
 * manager from the base URL and configuration, then lets the setters replace what construction put
 * in place, each only when the archive holds a usable entry.
 */
#include "http/NetHTTPSessionManager.h"
#include "http/NetImageResponseSerializer.h"
#include "http/NetJSONRequestSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetPropertyListRequestSerializer.h"
#include "http/NetPropertyListResponseSerializer.h"
#include "http/NetXMLDocumentResponseSerializer.h"
#include "http/NetXMLParserResponseSerializer.h"

using namespace qx;

namespace {

// A serializer is archived with its class name, so the same kind comes back.
template <class Serializer> Value archived(const std::shared_ptr<Serializer>& serializer) {
    Dictionary entry;
    entry.set("class", Value(serializer->className()));
    entry.set("properties", Value(serializer->encodeWithCoder()));
    return Value(std::move(entry));
}

// Maps the archived class name to a fresh serializer, which then loads its own properties. A name
// outside this list gives null, so a new request serializer type needs a branch here with the
// exact string its className() returns.
std::shared_ptr<NetHTTPRequestSerializer> requestSerializerFrom(const Value& value) {
    const Dictionary* entry = value.dictionary();
    if (!entry) return nullptr;
    std::string name = entry->get("class").stringOr();
    std::shared_ptr<NetHTTPRequestSerializer> serializer;
    if (name == "NetHTTPRequestSerializer")
        serializer = NetHTTPRequestSerializer::serializer();
    else if (name == "NetJSONRequestSerializer")
        serializer = NetJSONRequestSerializer::serializer();
    else if (name == "NetPropertyListRequestSerializer")
        serializer = NetPropertyListRequestSerializer::serializer();
    if (!serializer) return nullptr;
    // Without a properties dictionary the serializer keeps the state its factory gave it.
    if (const Dictionary* properties = entry->get("properties").dictionary())
        serializer->initWithCoder(*properties);
    return serializer;
}

// Works like requestSerializerFrom but over the response classes; a request serializer's name
// matches no branch here and gives null.
std::shared_ptr<NetHTTPResponseSerializer> responseSerializerFrom(const Value& value) {
    const Dictionary* entry = value.dictionary();
    if (!entry) return nullptr;
    std::string name = entry->get("class").stringOr();
    std::shared_ptr<NetHTTPResponseSerializer> serializer;
    if (name == "NetHTTPResponseSerializer")
        serializer = NetHTTPResponseSerializer::serializer();
    else if (name == "NetJSONResponseSerializer")
        serializer = NetJSONResponseSerializer::serializer();
    else if (name == "NetXMLParserResponseSerializer")
        serializer = NetXMLParserResponseSerializer::serializer();
    else if (name == "NetXMLDocumentResponseSerializer")
        serializer = NetXMLDocumentResponseSerializer::serializer();
    else if (name == "NetPropertyListResponseSerializer")
        serializer = NetPropertyListResponseSerializer::serializer();
    else if (name == "NetImageResponseSerializer")
        serializer = NetImageResponseSerializer::serializer();
    if (!serializer) return nullptr;
    if (const Dictionary* properties = entry->get("properties").dictionary())
        serializer->initWithCoder(*properties);
    return serializer;
}

} // namespace

Dictionary NetHTTPSessionManager::encodeWithCoder() {
    Dictionary archive = NetURLSessionManager::encodeWithCoder();
    // Without a base URL the key is left out, and decoding reads the missing key as no base URL.
    if (baseURL_) archive.set("baseURL", Value(baseURL_->absoluteString()));
    archive.set("requestSerializer", archived(requestSerializer()));
    // A response serializer outside the NetHTTPResponseSerializer family fails this cast and
    // leaves no entry, so the decoded manager keeps its initial one.
    if (auto response = std::dynamic_pointer_cast<NetHTTPResponseSerializer>(responseSerializer()))
        archive.set("responseSerializer", archived(response));
    if (auto policy = securityPolicy())
        archive.set("securityPolicy", Value(policy->encodeWithCoder()));
    return archive;
}

std::shared_ptr<NetHTTPSessionManager>
NetHTTPSessionManager::initWithCoder(const Dictionary& archive) {
    std::optional<URL> baseURL;
    if (const std::string* text = archive.get("baseURL").string()) baseURL = URL::parse(*text);
    auto manager = initWithBaseURL(std::move(baseURL), URLSessionConfiguration::initWithCoder(
                                                           archive.get("sessionConfiguration")));
    if (auto request = requestSerializerFrom(archive.get("requestSerializer")))
        manager->setRequestSerializer(std::move(request));
    if (auto response = responseSerializerFrom(archive.get("responseSerializer")))
        manager->setResponseSerializer(std::move(response));
    // The policy is set on a manager that already has its base URL, because the setter judges the
    // two together. The exception it raises for a pinning policy without an https base leaves this
    // function, and no manager is returned.
    if (const Dictionary* policy = archive.get("securityPolicy").dictionary())
        manager->setSecurityPolicy(NetSecurityPolicy::initWithCoder(*policy));
    return manager;
}
