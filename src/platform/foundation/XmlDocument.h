#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// A parsed XML document tree over libxml2. Network access and entity expansion are off; the
// input size is limited. Nodes are read-only views that keep their document alive.
class XmlDocument : public Object {
public:
    static constexpr const char* kErrorDomain = "NSXMLParserErrorDomain";
    static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;

    class Node {
    public:
        std::string name() const;
        // The concatenated text of this node and its descendants.
        std::string stringValue() const;
        std::optional<std::string> attribute(const std::string& name) const;
        std::vector<std::pair<std::string, std::string>> attributes() const;
        // Element children in document order.
        std::vector<Node> children() const;
        // The first element child with the given name.
        std::optional<Node> child(const std::string& name) const;

    private:
        friend class XmlDocument;
        Node(std::shared_ptr<const XmlDocument> doc, void* node)
            : doc_(std::move(doc)), node_(node) {}
        std::shared_ptr<const XmlDocument> doc_;
        void* node_;
    };

    // None plus an error (domain kErrorDomain, the parser's code and message) when the bytes
    // are not well-formed XML.
    static std::shared_ptr<XmlDocument> parse(const Data& bytes, Error* error = nullptr);
    ~XmlDocument() override;

    std::optional<Node> rootElement() const;
    // The document written back as XML text.
    std::string xmlString() const;

    std::string className() const override { return "NSXMLDocument"; }

private:
    XmlDocument() = default;
    void* doc_ = nullptr;
};

} // namespace qx
