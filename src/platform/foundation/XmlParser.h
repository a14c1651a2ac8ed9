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
        // Comments, when set (their text without the delimiters).
        std::function<void(const std::string& text)> foundComment;
        // Element names with their namespace prefix ("ns:Key") instead of the local name.
        bool qualifiedNames = false;
    };

    explicit XmlParser(Data bytes) : bytes_(std::move(bytes)) {}
    const Data& data() const { return bytes_; }
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    // Runs the parse; false when the document is not well-formed (see parserError()).
    bool parse();
    const std::optional<Error>& parserError() const { return error_; }

    std::string className() const override { return "NSXMLParser"; }

private:
    Data bytes_;
    Callbacks callbacks_;
    std::optional<Error> error_;
};

} // namespace qx
