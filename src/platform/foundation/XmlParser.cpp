/*
 * Runs libxml2's push parser over the stored bytes in a single chunk and passes its events on to
 * the callbacks. libxml2 calls plain functions, so parse() leaves its own address in the context
 * and those functions find the parser and its handlers through it. Handlers run inside parse(),
 * before the result is known, so they may already have received part of a document that then
 * proves malformed.
 */
#include "platform/foundation/XmlParser.h"
#include "platform/foundation/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace qx {
namespace {

std::string str(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

// ctx is the parser context itself, because parse() creates it with null user data; _private must
// be set before the first chunk is fed.
const XmlParser& parserOf(void* ctx) {
    return *static_cast<const XmlParser*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

std::string elementName(const XmlParser& parser, const xmlChar* localname, const xmlChar* prefix) {
    if (parser.reportsQualifiedNames() && prefix) return str(prefix) + ":" + str(localname);
    return str(localname);
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
             const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    const auto* cb = &parserOf(ctx).callbacks();
    // Without a handler the attribute map is not built at all.
    if (!cb->didStartElement) return;
    std::map<std::string, std::string> attrs;
    // Each attribute is five pointers: local name, prefix, URI, value start, value end.
    for (int i = 0; i < nbAttributes; ++i) {
        // The third attribute, i = 2, starts at pointer 10. Its value has no terminator and runs
        // from a[3] up to a[4]. Keys are local names even when element names are qualified, so a
        // later attribute with the same local name replaces an earlier one.
        const xmlChar** a = attributes + i * 5;
        attrs[str(a[0])] =
            std::string(reinterpret_cast<const char*>(a[3]), reinterpret_cast<const char*>(a[4]));
    }
    cb->didStartElement(elementName(parserOf(ctx), localname, prefix), attrs);
}

void onEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    const auto* cb = &parserOf(ctx).callbacks();
    if (cb->didEndElement) cb->didEndElement(elementName(parserOf(ctx), localname, prefix));
}

void onComment(void* ctx, const xmlChar* text) {
    const auto& handler = parserOf(ctx).commentHandler();
    if (handler) handler(str(text));
}

// The text is not null-terminated, so len sets its end. One run of text may arrive in several
// calls, and a receiver has to append the pieces.
void onCharacters(void* ctx, const xmlChar* ch, int len) {
    const auto* cb = &parserOf(ctx).callbacks();
    if (cb->foundCharacters)
        cb->foundCharacters(
            std::string(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len)));
}

} // namespace

bool XmlParser::parse() {
    error_.reset();
    if (bytes_.empty() || bytes_.size() > XmlDocument::kMaxBytes) {
        error_ = Error(XmlDocument::kErrorDomain, XML_ERR_DOCUMENT_EMPTY);
        return false;
    }
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Without this marker libxml2 ignores the namespace-aware element handlers set below.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStart;
    sax.endElementNs = onEnd;
    sax.characters = onCharacters;
    // CDATA sections reach foundCharacters just like ordinary text.
    sax.cdataBlock = onCharacters;
    sax.comment = onComment;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) {
        error_ = Error(XmlDocument::kErrorDomain, XML_ERR_NO_MEMORY);
        return false;
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->_private = this;
    // The final 1 marks the end of input, so an element still open at this point is reported as an
    // error.
    int rc = xmlParseChunk(ctxt, reinterpret_cast<const char*>(bytes_.data()),
                           static_cast<int>(bytes_.size()), 1);
    bool ok = rc == 0 && ctxt->wellFormed;
    if (!ok) {
        // The message is copied into error_ while the context that owns it still exists.
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        std::string message = e && e->message ? e->message : "Malformed document";
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        error_ = Error(XmlDocument::kErrorDomain, e ? e->code : rc,
                       Dictionary{{kLocalizedDescriptionKey, Value(message)}});
    }
    // A document type with entity declarations makes the parser build a document of its own
    // to hold them; the context does not free it.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    return ok;
}

} // namespace qx
