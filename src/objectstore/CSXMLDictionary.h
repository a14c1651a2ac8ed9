#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Turns an XML document into nested dictionaries and back. A node is a dictionary: "__name"
// (the element name, per nodeNameMode), attributes (per attributesMode), "__comments" (list of
// comment texts), "__text" (the text, or a list of its runs when child elements interrupt it)
// and one entry per child element name; a second child of one name turns the entry into a
// list. With collapseTextNodes a child holding only text is that text.
//
// Outside input is bounded: documents over maxBytes are not parsed, and the XML parser refuses
// nesting deeper than its own limit. A malformed document answers what was built up to the
// fault (none when no element was opened). A parser is not for concurrent parses; the
// cs_dictionaryWith... functions parse with a fresh copy of the shared defaults.
class CSXMLDictionaryParser {
public:
    enum AttributesMode : std::int64_t { Prefixed = 0, Dictionary = 1, Unprefixed = 2 };
    enum NodeNameMode : std::int64_t { RootOnly = 0, Always = 1 };

    static constexpr std::size_t kDefaultMaxBytes = 16u * 1024u * 1024u;

    static const CSXMLDictionaryParser& sharedInstance();

    bool collapseTextNodes = true;
    bool stripEmptyNodes = true;
    bool trimWhiteSpace = true;
    bool alwaysUseArrays = false;
    bool preserveComments = false;
    bool wrapRootNode = false;
    std::int64_t attributesMode = Prefixed; // any other value drops attributes
    std::int64_t nodeNameMode = RootOnly;   // any other value names no node
    std::size_t maxBytes = kDefaultMaxBytes;

    std::optional<qx::Dictionary> dictionaryWithData(const qx::Data& data) const;
    std::optional<qx::Dictionary> dictionaryWithString(std::string_view text) const;
    std::optional<qx::Dictionary> dictionaryWithFile(const std::string& path) const;
    // As dictionaryWithData, but strict when error is given: an empty, oversized, malformed or
    // too deeply nested document, or one declaring a document type, answers none and the
    // error instead of what was built up to the fault.
    std::optional<qx::Dictionary> parse(const qx::Data& data,
                                        std::optional<qx::Error>* error) const;

    // XML text of a node (or list, or plain value) under the element name.
    static std::string XMLStringForNode(const qx::Value& node, const std::string& nodeName);
};

// Parsed with the default settings.
std::optional<qx::Dictionary> cs_dictionaryWithXMLData(const qx::Data& data);
// A reply document, parsed strictly (see CSXMLDictionaryParser::parse).
std::optional<qx::Dictionary> cs_dictionaryWithXMLReply(const qx::Data& data,
                                                        std::optional<qx::Error>& error);
std::optional<qx::Dictionary> cs_dictionaryWithXMLString(std::string_view text);
std::optional<qx::Dictionary> cs_dictionaryWithXMLFile(const std::string& path);

// Reading a node.
std::optional<qx::Dictionary> cs_attributes(const qx::Dictionary& node);
std::optional<qx::Dictionary> cs_childNodes(const qx::Dictionary& node);
qx::Value cs_comments(const qx::Dictionary& node);
qx::Value cs_nodeName(const qx::Dictionary& node);
// "__text"; a list of runs joined with "\n"; none when absent.
std::optional<std::string> cs_innerText(const qx::Dictionary& node);
std::string cs_innerXML(const qx::Dictionary& node);
std::string cs_XMLString(const qx::Dictionary& node);
// Values at a key path ("Owner.ID"): a single value wrapped in a list / a list's first element
// / a node's inner text / a text as a node holding it.
qx::Value cs_arrayValueForKeyPath(const qx::Dictionary& node, std::string_view keyPath);
std::optional<std::string> cs_stringValueForKeyPath(const qx::Dictionary& node,
                                                    std::string_view keyPath);
std::optional<qx::Dictionary> cs_dictionaryValueForKeyPath(const qx::Dictionary& node,
                                                           std::string_view keyPath);

// "&" "<" ">" '"' "'" as entities ("&" first, so each is escaped once).
std::string cs_XMLEncodedString(std::string_view text);
