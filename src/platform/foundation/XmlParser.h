#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qx {

// An event-driven XML parser over libxml2's SAX interface: made over bytes, run later with
// parse(), reporting elements and text to its callbacks. Entities are not expanded and no
// network access takes place.
class XmlParser : public Object {
public:
    struct Callbacks {
        std::function<void(const std::string& name,
                           const std::map<std::string, std::string>& attributes)>
            didStartElement;
        std::function<void(const std::string& name)> didEndElement;
        std::function<void(const std::string& text)> foundCharacters;
    };

    explicit XmlParser(Data bytes) : bytes_(std::move(bytes)) {}
    const Data& data() const { return bytes_; }
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    // Comments, when set (their text without the delimiters).
    void setCommentHandler(std::function<void(const std::string& text)> handler) {
        commentHandler_ = std::move(handler);
    }
    // Element names with their namespace prefix ("ns:Key") instead of the local name.
    void setReportsQualifiedNames(bool qualified) { qualifiedNames_ = qualified; }
    const Callbacks& callbacks() const { return callbacks_; }
    const std::function<void(const std::string&)>& commentHandler() const {
        return commentHandler_;
    }
    bool reportsQualifiedNames() const { return qualifiedNames_; }
    // Runs the parse; false when the document is not well-formed (see parserError()).
    bool parse();
    const std::optional<Error>& parserError() const { return error_; }

    std::string className() const override { return "NSXMLParser"; }

private:
    Data bytes_;
    Callbacks callbacks_;
    std::function<void(const std::string&)> commentHandler_;
    bool qualifiedNames_ = false;
    std::optional<Error> error_;
};

} // namespace qx
