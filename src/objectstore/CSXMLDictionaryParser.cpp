// Building the dictionary form from the XML parser's events.
#include "objectstore/CSXMLDictionary.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "platform/foundation/XmlParser.h"

#include <sys/stat.h>

#include <memory>
#include <variant>
#include <vector>

namespace {

// A mutable tree used while parsing (nodes are shared so the open-node stack and the parent's
// entries can point at the same node); turned into dictionaries at the end.
struct Node;
using NodePtr = std::shared_ptr<Node>;
// Declared early because List and Item contain each other: a vector may name an incomplete element
// type as long as the type is complete before the vector's members are used.
struct Item;
using List = std::vector<Item>;
// One entry's value: text, a nested node, or a list of either. The accessors answer null when the
// value is of another kind, so callers test the kind and fetch it in one step.
struct Item {
    std::variant<std::string, NodePtr, List> v;
    const NodePtr* node() const { return std::get_if<NodePtr>(&v); }
    const std::string* text() const { return std::get_if<std::string>(&v); }
    List* list() { return std::get_if<List>(&v); }
};

struct Node {
    // Kept in insertion order and searched linearly. Pointers from find() go stale once an entry
    // is added to or removed from the same node.
    std::vector<std::pair<std::string, Item>> entries;
    Item* find(std::string_view key) {
        for (auto& e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    void set(const std::string& key, Item value) {
        if (Item* existing = find(key))
            *existing = std::move(value);
        else
            entries.emplace_back(key, std::move(value));
    }
    void remove(std::string_view key) {
        std::erase_if(entries, [&](const auto& e) { return e.first == key; });
    }
};

bool isReserved(std::string_view key) {
    // These keys also start with "_", so without this test "__text" would pass for a prefixed
    // attribute and no text node would ever collapse.
    return key == "__attributes" || key == "__comments" || key == "__text" || key == "__name";
}

bool hasAttributes(Node& n) {
    if (Item* a = n.find("__attributes")) {
        const NodePtr* d = a->node();
        if (d && !(*d)->entries.empty()) return true;
    }
    // Covers the Prefixed form, where attribute id is stored as "_id". Unprefixed attributes are
    // not seen here; hasChildNodes counts them, which equally keeps end() from collapsing the
    // node.
    for (auto& [key, value] : n.entries)
        if (!key.empty() && key[0] == '_' && !isReserved(key)) return true;
    return false;
}

bool hasChildNodes(Node& n) {
    for (auto& [key, value] : n.entries)
        if (!isReserved(key) && !(key.size() && key[0] == '_')) return true;
    return false;
}

// None means no text was stored, which end() treats differently from text. Runs "a" and "c" around
// a child element give "a\nc".
std::optional<std::string> innerText(Node& n) {
    Item* t = n.find("__text");
    if (!t) return std::nullopt;
    if (auto s = t->text()) return *s;
    std::string joined;
    if (List* runs = t->list())
        for (std::size_t i = 0; i < runs->size(); ++i) {
            if (i) joined += "\n";
            if (auto s = (*runs)[i].text()) joined += *s;
        }
    return joined;
}

qx::Value toValue(const Item& item);

qx::Dictionary toDictionary(const Node& n) {
    qx::Dictionary d;
    for (const auto& [key, value] : n.entries)
        d.set(key, toValue(value));
    return d;
}

// Recurses with toDictionary through nodes and lists; Builder's depth limit bounds how far.
qx::Value toValue(const Item& item) {
    if (auto s = std::get_if<std::string>(&item.v)) return qx::Value(*s);
    if (auto n = std::get_if<NodePtr>(&item.v)) return qx::Value(toDictionary(**n));
    qx::Array a;
    for (const auto& e : std::get<List>(item.v))
        a.push_back(toValue(e));
    return qx::Value(std::move(a));
}

// Receives the parser's events in document order. stack_ holds the open elements, innermost last,
// and text_ gathers characters until the next start or end tag shows which node they belong to. A
// node is linked into its parent when it opens, and end() then decides whether it stays a node,
// becomes plain text or is removed.
class Builder {
public:
    explicit Builder(const CSXMLDictionaryParser& settings) : s_(settings) {}

    // Deeper documents are cut at this depth: what was built above it stands, the rest of the
    // document is ignored. Building, converting and freeing the tree recurse by depth.
    static constexpr std::size_t kMaxDepth = 256;

    void start(const std::string& name, const std::map<std::string, std::string>& attributes) {
        if (stopped_) return;
        if (stack_.size() >= kMaxDepth) {
            stopped_ = true;
            return;
        }
        // Must run before the new node is pushed: the characters gathered so far belong to the
        // parent. In "<p>a<b>c</b></p>", "a" goes to p here.
        storeText();
        auto node = std::make_shared<Node>();
        if (s_.nodeNameMode == CSXMLDictionaryParser::Always ||
            (s_.nodeNameMode == CSXMLDictionaryParser::RootOnly && !root_))
            node->set("__name", Item{name});
        addAttributes(*node, attributes);
        if (root_) {
            Node& top = *stack_.back();
            // The entry may already be collapsed. For "<a>1</a><a>2</a>" the second start finds
            // the text "1" and makes the list ["1", node], and its end turns that into ["1", "2"].
            // An unprefixed attribute with the child's name joins the list the same way.
            Item* existing = top.find(name);
            if (existing && existing->list())
                existing->list()->push_back(Item{node});
            else if (existing)
                *existing = Item{List{*existing, Item{node}}};
            else
                top.set(name, s_.alwaysUseArrays ? Item{List{Item{node}}} : Item{node});
            stack_.push_back(node);
            return;
        }
        root_ = node;
        // The wrapper stays at the bottom of the stack, so the root has a parent and can itself
        // collapse: "<r>x</r>" becomes {"r": "x"}. Without it the root stays a dictionary.
        if (s_.wrapRootNode) {
            auto wrapper = std::make_shared<Node>();
            wrapper->set(name, Item{node});
            root_ = wrapper;
            stack_.push_back(wrapper);
        }
        stack_.push_back(node);
    }

    void end() {
        if (stopped_) return;
        storeText();
        if (stack_.empty()) return;
        NodePtr node = stack_.back();
        stack_.pop_back();
        // A node with no parent left on the stack, or with attributes, children or comments, stays
        // a dictionary, since plain text could not carry them. Children have already ended, so a
        // stripped child no longer counts: in "<r><a><b/></a></r>" removing b leaves a empty, and
        // a is removed as well.
        if (stack_.empty() || hasAttributes(*node) || hasChildNodes(*node) ||
            node->find("__comments"))
            return;
        Node& parent = *stack_.back();
        Item* slot = findSlot(parent, node);
        if (!slot) return;
        auto text = innerText(*node);
        if (text && s_.collapseTextNodes)
            replace(parent, *slot, node, Item{*text});
        else if (!text && s_.stripEmptyNodes)
            remove(parent, *slot, node);
        else if (!text && !s_.collapseTextNodes)
            node->set("__text", Item{std::string()});
    }

    void characters(const std::string& text) {
        if (!stopped_) text_ += text;
    }

    void comment(const std::string& text) {
        // Comments outside an open element have no node to go to and are dropped. Text is not
        // flushed here, so "a<!--x-->b" remains the single run "ab".
        if (stopped_ || !s_.preserveComments || stack_.empty()) return;
        Node& top = *stack_.back();
        Item* comments = top.find("__comments");
        if (comments && comments->list())
            comments->list()->push_back(Item{text});
        else
            top.set("__comments", Item{List{Item{text}}});
    }

    bool cut() const { return stopped_; }

    std::optional<qx::Dictionary> result() const {
        if (!root_) return std::nullopt;
        return toDictionary(*root_);
    }

private:
    void addAttributes(Node& node, const std::map<std::string, std::string>& attributes) {
        if (attributes.empty()) return;
        switch (s_.attributesMode) {
        case CSXMLDictionaryParser::Prefixed:
            for (const auto& [k, v] : attributes)
                node.set("_" + k, Item{v});
            break;
        case CSXMLDictionaryParser::Dictionary: {
            auto d = std::make_shared<Node>();
            for (const auto& [k, v] : attributes)
                d->set(k, Item{v});
            // Stored only when there are attributes, as the early return above leaves the key out
            // otherwise.
            node.set("__attributes", Item{d});
            break;
        }
        case CSXMLDictionaryParser::Unprefixed:
            for (const auto& [k, v] : attributes)
                node.set(k, Item{v});
            break;
        default:
            break;
        }
    }

    void storeText() {
        std::string text =
            s_.trimWhiteSpace ? qx::utf16::trimWhitespaceAndNewlines(text_) : std::move(text_);
        // Needed on both paths: trimming leaves text_ as it was, and a moved-from string has
        // unspecified content.
        text_.clear();
        // With trimming on, the whitespace between indented tags ends here and creates no
        // "__text".
        if (text.empty() || stack_.empty()) return;
        Node& top = *stack_.back();
        Item* existing = top.find("__text");
        if (!existing)
            top.set("__text", Item{std::move(text)});
        else if (existing->list())
            existing->list()->push_back(Item{std::move(text)});
        else
            *existing = Item{List{*existing, Item{std::move(text)}}};
    }

    // The parent's entry that holds the node (itself, or a list containing it).
    static Item* findSlot(Node& parent, const NodePtr& node) {
        // The quick way, when the node carries its name. Under RootOnly a child has none, so the
        // loop below looks for the same shared node in the parent's entries and their lists.
        if (Item* name = node->find("__name"))
            if (auto s = name->text())
                if (Item* slot = parent.find(*s)) return slot;
        for (auto& [key, value] : parent.entries) {
            if (auto n = value.node(); n && *n == node) return &value;
            if (List* l = value.list())
                for (auto& e : *l)
                    if (auto n = e.node(); n && *n == node) return &value;
        }
        return nullptr;
    }

    static void replace(Node&, Item& slot, const NodePtr&, Item with) {
        // The node being ended is the last in its list, because start() appended it and no sibling
        // can open before it closes. remove() relies on the same order.
        if (List* l = slot.list()) {
            if (!l->empty()) l->back() = std::move(with);
        } else {
            slot = std::move(with);
        }
    }

    static void remove(Node& parent, Item& slot, const NodePtr&) {
        if (List* l = slot.list()) {
            if (!l->empty()) l->pop_back();
            return;
        }
        for (auto& [key, value] : parent.entries)
            if (&value == &slot) {
                // The key is copied because it lives in the entry about to be erased, and the loop
                // must end at once since erasing invalidates its iterators.
                parent.remove(std::string(key));
                return;
            }
    }

    // Held by reference, so the settings must outlive the builder; parse() passes its own object
    // to a local builder.
    const CSXMLDictionaryParser& s_;
    NodePtr root_;
    std::vector<NodePtr> stack_;
    std::string text_;
    bool stopped_ = false;
};

} // namespace

const CSXMLDictionaryParser& CSXMLDictionaryParser::sharedInstance() {
    static const CSXMLDictionaryParser shared;
    return shared;
}

std::optional<qx::Dictionary>
CSXMLDictionaryParser::dictionaryWithData(const qx::Data& data) const {
    return parse(data, nullptr);
}

std::optional<qx::Dictionary> CSXMLDictionaryParser::parse(const qx::Data& data,
                                                           std::optional<qx::Error>* error) const {
    // Gives the same empty result in both modes and writes the error only when the caller supplied
    // a place for it.
    auto fail = [&](std::string message) -> std::optional<qx::Dictionary> {
        if (error)
            *error = qx::Error::withDescription("CSXMLDictionaryParser", 1, std::move(message));
        return std::nullopt;
    };
    if (data.empty()) return fail("the document is empty");
    if (data.size() > maxBytes) return fail("the document is larger than the parser's bound");
    // Entity declarations (a document type) have no place in a reply; refused, whatever they
    // would expand to.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Looks at the raw bytes before any parsing, so either marker inside a comment or CDATA
    // section also refuses the document. Lenient calls skip the check.
    if (error && (text.find("<!DOCTYPE") != std::string_view::npos ||
                  text.find("<!ENTITY") != std::string_view::npos))
        return fail("the document declares a document type");
    // Declared ahead of the callbacks, which capture it by reference and run during parse() below.
    Builder builder(*this);
    qx::XmlParser parser(data);
    qx::XmlParser::Callbacks callbacks;
    callbacks.didStartElement = [&](const std::string& name,
                                    const std::map<std::string, std::string>& attributes) {
        builder.start(name, attributes);
    };
    callbacks.didEndElement = [&](const std::string&) { builder.end(); };
    callbacks.foundCharacters = [&](const std::string& text) { builder.characters(text); };
    parser.setCallbacks(std::move(callbacks));
    parser.setCommentHandler([&](const std::string& text) { builder.comment(text); });
    parser.setReportsQualifiedNames(true);
    // A malformed document answers what was built up to the fault, or, when the caller wants
    // to know, fails.
    if (!parser.parse() && error)
        return fail(parser.parserError() ? parser.parserError()->localizedDescription()
                                         : std::string("the document is malformed"));
    // The builder ignores events after the cut without telling the parser, so parse() can succeed
    // on a truncated tree; strict callers learn of it only here.
    if (error && builder.cut()) return fail("the document is nested too deeply");
    return builder.result();
}

std::optional<qx::Dictionary>
CSXMLDictionaryParser::dictionaryWithString(std::string_view text) const {
    return dictionaryWithData(qx::dataFromString(text));
}

std::optional<qx::Dictionary>
CSXMLDictionaryParser::dictionaryWithFile(const std::string& path) const {
    // The size is checked before reading, so an oversized file is not loaded, and directories or
    // pipes are turned away. parse() checks the length again on the bytes actually read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return std::nullopt;
    auto bytes = qx::Paths::readFile(path);
    if (!bytes) return std::nullopt;
    return dictionaryWithString(*bytes);
}

std::optional<qx::Dictionary> cs_dictionaryWithXMLData(const qx::Data& data) {
    CSXMLDictionaryParser copy = CSXMLDictionaryParser::sharedInstance();
    return copy.dictionaryWithData(data);
}

std::optional<qx::Dictionary> cs_dictionaryWithXMLReply(const qx::Data& data,
                                                        std::optional<qx::Error>& error) {
    // The error is written only on failure and not cleared on success, so callers should judge by
    // the returned value.
    CSXMLDictionaryParser copy = CSXMLDictionaryParser::sharedInstance();
    return copy.parse(data, &error);
}

std::optional<qx::Dictionary> cs_dictionaryWithXMLString(std::string_view text) {
    return cs_dictionaryWithXMLData(qx::dataFromString(text));
}

std::optional<qx::Dictionary> cs_dictionaryWithXMLFile(const std::string& path) {
    CSXMLDictionaryParser copy = CSXMLDictionaryParser::sharedInstance();
    return copy.dictionaryWithFile(path);
}
