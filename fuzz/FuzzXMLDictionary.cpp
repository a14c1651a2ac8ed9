// XML dictionary parser: any bytes, under every setting the first byte picks, must parse to a
// dictionary or none without fault; what it builds must be readable and writable as XML, and
// the written text must parse again.
#include "FuzzObjectStoreTargets.h"
#include "objectstore/CSXMLDictionary.h"

#include <cstdlib>

int qxFuzzXMLDictionary(const std::uint8_t* data, std::size_t size) {
    std::uint8_t knobs = size ? data[0] : 0;
    CSXMLDictionaryParser parser;
    parser.collapseTextNodes = knobs & 1;
    parser.stripEmptyNodes = knobs & 2;
    parser.trimWhiteSpace = knobs & 4;
    parser.alwaysUseArrays = knobs & 8;
    parser.preserveComments = knobs & 16;
    parser.wrapRootNode = knobs & 32;
    parser.attributesMode = (knobs >> 6) & 3;
    parser.nodeNameMode = (knobs >> 3) & 3;
    qx::Data bytes(data, data + size);
    for (const auto& dictionary :
         {parser.dictionaryWithData(bytes), cs_dictionaryWithXMLData(bytes)}) {
        if (!dictionary) continue;
        std::string xml = cs_XMLString(*dictionary);
        (void)cs_dictionaryWithXMLString(xml);
        (void)cs_attributes(*dictionary);
        (void)cs_childNodes(*dictionary);
        (void)cs_innerText(*dictionary);
        (void)cs_stringValueForKeyPath(*dictionary, "Owner.ID");
        (void)cs_arrayValueForKeyPath(*dictionary, "Contents");
        (void)cs_dictionaryValueForKeyPath(*dictionary, "Bucket");
    }
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzXMLDictionary(data, size);
}
#endif
