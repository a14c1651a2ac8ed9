/*
 * Parses XML bytes into a libxml2 tree and lets callers walk it through small read-only nodes. A
 * successful parse hands the tree to one shared XmlDocument, whose destructor frees it. Each Node
 * pairs a shared pointer to that document with a raw pointer into the tree, so a node stays usable
 * after the caller drops the document. Text that libxml2 allocates is copied into a std::string
 * and released with xmlFree.
 */
#include "platform/foundation/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace qx {
namespace {

std::string toString(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Messages from libxml2 usually end in a newline, which is trimmed so the description reads as one
// line.
Error parseError(int code, std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return Error(XmlDocument::kErrorDomain, code,
                 Dictionary{{kLocalizedDescriptionKey, Value(message)}});
}

} // namespace

std::shared_ptr<XmlDocument> XmlDocument::parse(const Data& bytes, Error* error) {
    // The size limit also keeps the cast to int below in range, since 64 MiB is 67108864.
    if (bytes.empty() || bytes.size() > kMaxBytes) {
        setError(error, parseError(XML_ERR_DOCUMENT_EMPTY,
                                   bytes.empty() ? "Empty document" : "Document too large"));
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        setError(error, parseError(XML_ERR_NO_MEMORY, "Out of memory"));
        return nullptr;
    }
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || !ctxt->wellFormed) {
        // The error belongs to the context, so its code and message are copied before the context
        // is freed.
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        setError(error, parseError(e ? e->code : XML_ERR_DOCUMENT_END,
                                   e && e->message ? e->message : "Malformed document"));
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    // The constructor is private, which rules out make_shared. Once doc_ is set, the destructor
    // owns the tree.
    std::shared_ptr<XmlDocument> out(new XmlDocument());
    out->doc_ = doc;
    return out;
}

XmlDocument::~XmlDocument() {
    if (doc_) xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}

std::optional<XmlDocument::Node> XmlDocument::rootElement() const {
    xmlNodePtr root = xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_));
    if (!root) return std::nullopt;
    // shared_from_this() needs a document already held by a shared_ptr, which parse() provides.
    return Node(std::static_pointer_cast<const XmlDocument>(shared_from_this()), root);
}

std::string XmlDocument::xmlString() const {
    xmlChar* out = nullptr;
    int len = 0;
    xmlDocDumpMemory(static_cast<xmlDocPtr>(doc_), &out, &len);
    std::string s(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    xmlFree(out);
    return s;
}

std::string XmlDocument::Node::name() const {
    return toString(static_cast<xmlNodePtr>(node_)->name);
}

std::string XmlDocument::Node::stringValue() const {
    xmlChar* s = xmlNodeGetContent(static_cast<xmlNodePtr>(node_));
    std::string out = toString(s);
    xmlFree(s);
    return out;
}

std::optional<std::string> XmlDocument::Node::attribute(const std::string& name) const {
    xmlChar* s = xmlGetProp(static_cast<xmlNodePtr>(node_), BAD_CAST name.c_str());
    // Null means the attribute is absent; a present but empty one, as in a="", gives an empty
    // string.
    if (!s) return std::nullopt;
    std::string out = toString(s);
    xmlFree(s);
    return out;
}

std::vector<std::pair<std::string, std::string>> XmlDocument::Node::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttrPtr a = static_cast<xmlNodePtr>(node_)->properties; a; a = a->next) {
        // A value is stored as a list of child nodes; the last argument has entity references
        // replaced by their text.
        xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
        out.emplace_back(toString(a->name), toString(v));
        xmlFree(v);
    }
    return out;
}

std::vector<XmlDocument::Node> XmlDocument::Node::children() const {
    std::vector<Node> out;
    // Text, comments and processing instructions are siblings of the elements here and are
    // skipped.
    for (xmlNodePtr c = static_cast<xmlNodePtr>(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(Node(doc_, c));
    return out;
}

std::optional<XmlDocument::Node> XmlDocument::Node::child(const std::string& name) const {
    // Names are compared without their namespace prefix, so with ns declared, <ns:Key> is found as
    // "Key".
    for (xmlNodePtr c = static_cast<xmlNodePtr>(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && toString(c->name) == name) return Node(doc_, c);
    return std::nullopt;
}

} // namespace qx
