#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XML of the store: replies are written by XmlWriter; request bodies (complete multipart,
// delete several objects, create bucket) are read with libxml2 into a small element tree.
namespace qx::server::xml {

std::string escape(std::string_view text);

class XmlWriter {
public:
    XmlWriter(); // starts with the XML declaration
    XmlWriter& open(std::string_view name);
    XmlWriter& close(); // closes the innermost open element
    XmlWriter& element(std::string_view name, std::string_view text);
    std::string finish(); // closes what is still open

private:
    std::string out_;
    std::vector<std::string> open_;
};

struct XmlElement {
    std::string name;
    std::string text; // concatenated character data, trimmed
    std::vector<XmlElement> children;

    const XmlElement* child(std::string_view childName) const;
    std::vector<const XmlElement*> childrenNamed(std::string_view childName) const;
};

// Parses a document (no network, no external entities). Empty optional when malformed.
std::optional<XmlElement> parse(std::string_view document);

// The error document: Code, Message, RequestId, HostId and extra elements.
std::string errorDocument(std::string_view code, std::string_view message,
                          std::string_view requestId, std::string_view hostId,
                          const std::vector<std::pair<std::string, std::string>>& extra = {});

} // namespace qx::server::xml
