// Reading nodes of the dictionary form and writing them back as XML.
#include "objectstore/CSXMLDictionary.h"

namespace {

// Reads XML nodes held as dictionaries and writes them back as text. The four names tested here
// have meanings of their own, other keys beginning with "_" are attributes, and the rest are child
// elements. Writing is recursive: XMLStringForNode calls cs_innerXML for a dictionary, which calls
// it back for each child, so the call depth follows the nesting of the data. The key path readers
// share valueForKeyPath and differ in how they shape its result: a list, a text or a dictionary.
// Nothing is kept between calls.
bool isReserved(std::string_view key) {
    return key == "__attributes" || key == "__comments" || key == "__text" || key == "__name";
}

std::string textOf(const qx::Value& v) {
    if (v.isNilOrNull()) return {};
    return v.stringOr(v.description());
}

// The value at a key path with "." between keys; lists on the way map over their elements.
qx::Value valueForKeyPath(const qx::Value& start, std::string_view keyPath) {
    qx::Value current = start;
    // Each pass takes one key off the front of the path. For "A.B", where A is a list of two nodes
    // and only the first has a B of "1", the first pass gives the list and the second gives "1"
    // and null. An empty path returns the start value.
    while (!keyPath.empty()) {
        auto dot = keyPath.find('.');
        std::string_view key = keyPath.substr(0, dot);
        keyPath = dot == std::string_view::npos ? std::string_view() : keyPath.substr(dot + 1);
        if (const auto* list = current.array()) {
            qx::Array mapped;
            for (const auto& e : *list)
                mapped.push_back(e[key].isNil() ? qx::Value::null() : e[key]);
            current = qx::Value(std::move(mapped));
        } else {
            current = current[key];
        }
        if (current.isNil()) return {};
    }
    return current;
}

} // namespace

std::optional<qx::Dictionary> cs_attributes(const qx::Dictionary& node) {
    // An "__attributes" entry takes precedence: once it exists the "_" keys are not looked at,
    // even if it is empty or not a dictionary, in which case the result is none.
    if (const qx::Value* a = node.find("__attributes")) {
        const qx::Dictionary* d = a->dictionary();
        if (!d || d->empty()) return std::nullopt;
        return *d;
    }
    qx::Dictionary out;
    for (const auto& [key, value] : node)
        if (!key.empty() && key[0] == '_' && !isReserved(key)) out.set(key.substr(1), value);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<qx::Dictionary> cs_childNodes(const qx::Dictionary& node) {
    qx::Dictionary out;
    for (const auto& [key, value] : node)
        if (!isReserved(key) && !(key.size() && key[0] == '_')) out.set(key, value);
    if (out.empty()) return std::nullopt;
    return out;
}

qx::Value cs_comments(const qx::Dictionary& node) {
    return node.get("__comments");
}

qx::Value cs_nodeName(const qx::Dictionary& node) {
    return node.get("__name");
}

std::optional<std::string> cs_innerText(const qx::Dictionary& node) {
    const qx::Value* t = node.find("__text");
    // A node without "__text" gives none, which callers can tell from a text that is empty.
    if (!t || t->isNil()) return std::nullopt;
    // Text in several runs comes as a list and is joined with line breaks: "a" and "b" give "a", a
    // line break and "b".
    if (const auto* runs = t->array()) {
        std::string joined;
        for (std::size_t i = 0; i < runs->size(); ++i) {
            if (i) joined += "\n";
            joined += textOf((*runs)[i]);
        }
        return joined;
    }
    return textOf(*t);
}

std::string cs_innerXML(const qx::Dictionary& node) {
    std::string out;
    // Puts a line break between pieces. The order of the output is fixed as comments, children,
    // text, so text that stood between two children is written after both.
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += "\n";
        out += part;
    };
    // Escaping turns ">" into "&gt;", so a comment that contains "-->" cannot end its own element
    // early.
    if (const auto* comments = node.get("__comments").array())
        for (const auto& c : *comments)
            add("<!--" + cs_XMLEncodedString(textOf(c)) + "-->");
    // The optional is held in a variable because the loop refers to the dictionary inside it;
    // looping directly over the dereferenced result of the call would leave a dangling reference.
    if (auto children = cs_childNodes(node))
        for (const auto& [key, value] : *children)
            add(CSXMLDictionaryParser::XMLStringForNode(value, key));
    if (auto text = cs_innerText(node)) add(cs_XMLEncodedString(*text));
    return out;
}

std::string cs_XMLString(const qx::Dictionary& node) {
    // A node with one key and no name counts as a wrapper and gets no element around it: a lone
    // key "a" is written as the element a. With two keys and no name, both are placed inside an
    // element "root".
    if (node.size() == 1 && !node.contains("__name")) return cs_innerXML(node);
    const qx::Value& name = node.get("__name");
    return CSXMLDictionaryParser::XMLStringForNode(qx::Value(node),
                                                   name.isNil() ? "root" : textOf(name));
}

std::string CSXMLDictionaryParser::XMLStringForNode(const qx::Value& node,
                                                    const std::string& nodeName) {
    // A list repeats the element name for each entry, so "1" and "2" under "k" give two k elements
    // on separate lines. An empty list gives an empty text and no element.
    if (const auto* list = node.array()) {
        std::string out;
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i) out += "\n";
            out += XMLStringForNode((*list)[i], nodeName);
        }
        return out;
    }
    if (const auto* d = node.dictionary()) {
        std::string attributes;
        if (auto attrs = cs_attributes(*d))
            for (const auto& [key, value] : *attrs)
                attributes += " " + cs_XMLEncodedString(key) + "=\"" +
                              cs_XMLEncodedString(textOf(value)) + "\"";
        std::string inner = cs_innerXML(*d);
        // A dictionary with nothing inside is written as a self-closing element that still carries
        // its attributes. The node name itself is written unescaped, so it has to be a valid XML
        // name.
        if (!inner.empty())
            return "<" + nodeName + attributes + ">" + inner + "</" + nodeName + ">";
        return "<" + nodeName + attributes + "/>";
    }
    return "<" + nodeName + ">" + cs_XMLEncodedString(textOf(node)) + "</" + nodeName + ">";
}

qx::Value cs_arrayValueForKeyPath(const qx::Dictionary& node, std::string_view keyPath) {
    qx::Value v = valueForKeyPath(qx::Value(node), keyPath);
    // A single value is wrapped in a list, so a caller can loop the same way over one element or
    // several. A missing path stays nil and does not become an empty list.
    if (v.isNil() || v.isArray()) return v;
    return qx::Value(qx::Array{v});
}

std::optional<std::string> cs_stringValueForKeyPath(const qx::Dictionary& node,
                                                    std::string_view keyPath) {
    qx::Value v = valueForKeyPath(qx::Value(node), keyPath);
    // Of several values the first one counts, and an empty list is treated like a missing path.
    if (const auto* list = v.array()) {
        if (list->empty()) return std::nullopt;
        v = list->front();
    }
    if (v.isNilOrNull()) return std::nullopt;
    // An element with attributes is a dictionary, so its text is taken from "__text"; without that
    // key the result is none.
    if (const auto* d = v.dictionary()) return cs_innerText(*d);
    return textOf(v);
}

std::optional<qx::Dictionary> cs_dictionaryValueForKeyPath(const qx::Dictionary& node,
                                                           std::string_view keyPath) {
    qx::Value v = valueForKeyPath(qx::Value(node), keyPath);
    if (const auto* list = v.array()) {
        if (list->empty()) return std::nullopt;
        v = list->front();
    }
    if (const auto* d = v.dictionary()) return *d;
    // A plain text is wrapped so that cs_innerText works on the result as on any node: "abc"
    // becomes a dictionary with "__text" set to "abc". Other plain values give none.
    if (const auto* s = v.string()) return qx::Dictionary{{"__text", qx::Value(*s)}};
    return std::nullopt;
}

std::string cs_XMLEncodedString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input means that the "&" of an inserted entity is not escaped again:
    // "a<b&" gives "a&lt;b&amp;". Input that is already escaped is escaped once more, so callers
    // must pass raw text. Bytes of multi-byte UTF-8 characters match no case and are copied.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Quotes are replaced as well because XMLStringForNode places attribute values between
        // double quotes.
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
