/*
 * Builds reply documents in one growing string and turns request bodies into a plain element tree.
 * The writer keeps the names of open elements on a stack, so closing takes no name and finish can
 * complete what is left. Element text is escaped, while names are written as given. The reader
 * copies what libxml2 parsed into XmlElement values, so callers never hold the library's memory.
 */
#include "StoreXml.h"

#include "TextCoding.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace qx::server::xml {

std::string escape(std::string_view text) {
    return markupEscaped(text);
}

XmlWriter::XmlWriter() : out_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

XmlWriter& XmlWriter::open(std::string_view name) {
    out_ += '<';
    out_ += name;
    out_ += '>';
    open_.emplace_back(name);
    return *this;
}

// Needs an open element: back and pop_back on an empty stack are undefined.
XmlWriter& XmlWriter::close() {
    out_ += "</";
    out_ += open_.back();
    out_ += '>';
    open_.pop_back();
    return *this;
}

XmlWriter& XmlWriter::element(std::string_view name, std::string_view text) {
    out_ += '<';
    out_ += name;
    out_ += '>';
    out_ += escape(text);
    out_ += "</";
    out_ += name;
    out_ += '>';
    return *this;
}

std::string XmlWriter::finish() {
    while (!open_.empty())
        close();
    out_ += '\n';
    // Moves the text out, so the writer is used up after this call.
    return std::move(out_);
}

// The first match wins. The pointer leads into this element's own children and lasts only while
// they are neither changed nor destroyed.
const XmlElement* XmlElement::child(std::string_view childName) const {
    for (const auto& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view childName) const {
    std::vector<const XmlElement*> out;
    for (const auto& c : children)
        if (c.name == childName) out.push_back(&c);
    return out;
}

namespace {
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Copies one node and, by recursion, its subtree. Attributes and comments are dropped, and text is
// trimmed only after its pieces are joined, so spaces between pieces survive.
XmlElement convert(xmlNode* node) {
    XmlElement element;
    element.name = reinterpret_cast<const char*>(node->name);
    std::string text;
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            element.children.push_back(convert(c));
        } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            text += reinterpret_cast<const char*>(c->content);
        }
    }
    element.text = trimmed(text);
    return element;
}
} // namespace

std::optional<XmlElement> parse(std::string_view document) {
    // The name "body.xml" is only a label for the parser, and nothing is read from disk under it.
    xmlDocPtr doc =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "body.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    std::optional<XmlElement> out;
    if (xmlNode* root = xmlDocGetRootElement(doc)) out = convert(root);
    // Safe to free here because convert has copied each name and text into strings.
    xmlFreeDoc(doc);
    return out;
}

std::string errorDocument(std::string_view code, std::string_view message,
                          std::string_view requestId, std::string_view hostId,
                          const std::vector<std::pair<std::string, std::string>>& extra) {
    XmlWriter w;
    w.open("Error").element("Code", code).element("Message", message);
    w.element("RequestId", requestId).element("HostId", hostId);
    for (const auto& [name, value] : extra)
        w.element(name, value);
    return w.finish();
}

} // namespace qx::server::xml
