// Response bodies from outside are refused with an error, never a crash, whatever their bytes.
#include "TestSupport.h"
#include "http/NetImageResponseSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetPropertyListResponseSerializer.h"
#include "http/NetXMLDocumentResponseSerializer.h"
#include "http/NetXMLParserResponseSerializer.h"
#include "support/TempHome.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/XmlDocument.h"
#include "platform/foundation/XmlParser.h"
#include "platform/image/Image.h"
#include "platform/net/MimeTypes.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qx;
using namespace qx::test;

namespace {

// A 200 response with the given Content-Type, which leaves the body as the one thing a list of
// cases varies.
std::shared_ptr<HTTPURLResponse> okResponse(const std::string& type) {
    HTTPHeaders headers;
    headers.set("Content-Type", type);
    return std::make_shared<HTTPURLResponse>(URL::parse("http://h/x"), 200, headers);
}

// A view made from a plain literal ends at its first NUL, so the all-NUL bodies below are built as
// Data directly instead of through this function.
Data bytes(std::string_view s) {
    return Data(s.begin(), s.end());
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The bitwise CRC-32 that PNG chunks carry. Subtracting the low bit from zero gives a mask of all
// ones or all zeros, so the polynomial is XORed in only when the bit shifted out was 1. The ASCII
// digits 123456789 give 0xCBF43926.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its integers most significant byte first: 13 is appended as 00 00 00 0D.
void putBE32(Data& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG whose header (with a correct checksum) claims width x height, followed by no pixels.
Data pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    Data out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length field counts only the chunk's data, 4 + 4 + 5 = 13 bytes. The four type bytes are
    // left out here but are covered by the checksum below.
    putBE32(out, 13);
    Data chunk{'I', 'H', 'D', 'R'};
    putBE32(chunk, width);
    putBE32(chunk, height);
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    out.insert(out.end(), chunk.begin(), chunk.end());
    putBE32(out, crc32(chunk.data(), chunk.size()));
    return out;
}

// A JPEG whose frame header claims width x height, with no scan data.
Data jpegHeaderClaiming(std::uint16_t width, std::uint16_t height) {
    Data jpeg = encodeJPEG(8, 8);
    // The scan starts after the two-byte SOI marker. From FF C0, two bytes of segment length and
    // one of sample precision come first, so height is at offset 5 and width at offset 7, each
    // high byte first. The bound i + 8 < size keeps the last of these writes inside the buffer.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { // start of frame
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    return jpeg;
}

// Takes its argument by value, so the caller's data stays whole and can be damaged in other ways
// too.
Data half(Data d) {
    d.resize(d.size() / 2);
    return d;
}

struct Case {
    std::string name;
    Data body;
};

// Runs a serializer over a body that must be refused: no object, and an error.
void expectRefused(NetHTTPResponseSerializer& serializer, const std::string& type, const Case& c) {
    SCOPED_TRACE(c.name);
    std::optional<Error> error;
    Value v = serializer.responseObjectForResponse(okResponse(type), c.body, &error);
    EXPECT_TRUE(v.isNil());
    EXPECT_TRUE(error);
}

} // namespace

TEST(MalformedBody, JSONIsRefusedWithTheParserError) {
    // Some of these follow the JSON grammar and must still be refused: the 5000 closed arrays for
    // their depth, 1e999999 for its size, and 42 because it is neither an array nor an object.
    std::vector<Case> cases = {
        {"truncated", bytes(R"({"a":[1,2)")},
        {"garbage", bytes("\x01\x02\xff\xfe garbage")},
        {"NUL bytes", Data(16, 0)},
        {"trailing text", bytes(R"({"a":1} x)")},
        {"invalid UTF-8 in a string", bytes("[\"\xff\xfe\"]")},
        {"lone surrogate escape", bytes(R"(["\ud800"])")},
        {"deep arrays", bytes(repeat("[", 100000))},
        {"deep objects", bytes(repeat(R"({"a":)", 100000))},
        {"deep but closed", bytes(repeat("[", 5000) + repeat("]", 5000))},
        {"number out of range", bytes("[1e999999]")},
        {"unquoted key", bytes("{a:1}")},
        {"top-level scalar", bytes("42")},
    };
    // One serializer takes the bodies in turn, so a refused body must not leave state behind that
    // changes the next result.
    auto serializer = NetJSONResponseSerializer::serializer();
    for (const auto& c : cases)
        expectRefused(*serializer, "application/json", c);
}

TEST(MalformedBody, XMLIsRefusedByTheDocumentAndTheEventParser) {
    std::vector<Case> cases = {
        {"unclosed", bytes("<a><b></a>")},
        {"garbage", bytes("\x01\x02\xff\xfe<<>>")},
        {"NUL bytes", Data(16, 0)},
        {"text only", bytes("just text")},
        {"deep nesting", bytes(repeat("<a>", 100000))},
        {"recursive entity", bytes("<!DOCTYPE a [<!ENTITY x \"&x;\">]><a>&x;</a>")},
        {"unknown encoding", bytes("<?xml version=\"1.0\" encoding=\"nope\"?><a/>")},
        {"two roots", bytes("<a/><b/>")},
        {"bad attribute", bytes("<a x=1/>")},
    };
    auto document = NetXMLDocumentResponseSerializer::serializer();
    for (const auto& c : cases)
        expectRefused(*document, "text/xml", c);

    // The event parser is handed out unparsed; running it reports the fault.
    auto events = NetXMLParserResponseSerializer::serializer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Error> error;
        auto parser = events->responseObjectForResponse(okResponse("text/xml"), c.body, &error)
                          .objectAs<XmlParser>();
        ASSERT_TRUE(parser);
        int elements = 0;
        parser->setCallbacks(
            {[&](const std::string&, const auto&) { ++elements; }, nullptr, nullptr});
        EXPECT_FALSE(parser->parse());
        EXPECT_TRUE(parser->parserError());
    }
}

TEST(MalformedBody, BillionLaughsIsNotExpanded) {
    std::string doc = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each entity is ten references to the one before it: l1 stands for 10 copies of "lol", l2 for
    // 100, and l9 for 10^9, about 3 GB of text from a document of under a kilobyte.
    for (int i = 1; i < 10; ++i)
        doc += "<!ENTITY l" + std::to_string(i) + " \"" +
               repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    doc += "]><l>&l9;</l>";
    std::optional<Error> error;
    Value v = NetXMLDocumentResponseSerializer::serializer()->responseObjectForResponse(
        okResponse("text/xml"), bytes(doc), &error);
    // Either refused or kept with the entities unexpanded; never a billion characters.
    if (auto document = v.objectAs<XmlDocument>())
        EXPECT_LT(document->rootElement()->stringValue().size(), 1000u);
    else
        EXPECT_TRUE(error);
}

TEST(MalformedBody, PropertyListsAreRefused) {
    // A valid archive to damage: each binary case below changes one thing in a copy, so the rest
    // of the file still reads as a real property list.
    Data binary =
        *PropertyList::dataWithValue(Value(Dictionary{{"k", Value(Array{Value(1), Value("two")})}}),
                                     PropertyList::Binary, nullptr);
    Data badTrailer = binary;
    // The trailer's last 8 bytes are the offset table's position: point it past the end.
    for (std::size_t i = badTrailer.size() - 8; i < badTrailer.size(); ++i)
        badTrailer[i] = 0x7F;
    // Eight 0xFF bytes make the count 2^64 - 1, so multiplying it by an entry size above one wraps
    // around in 64 bits. A bounds check has to hold up against that.
    Data hugeCount = binary;
    // The object count sits 16 bytes before the end of the trailer.
    for (std::size_t i = hugeCount.size() - 24; i < hugeCount.size() - 16; ++i)
        hugeCount[i] = 0xFF;
    // The last loop of this test picks cases by index, so inserting or moving one changes which
    // bodies must be refused. Indexes 4, 6, 7 and 8 (huge count, key without value, deep arrays,
    // bad integer) are the ones that may be kept in part.
    std::vector<Case> cases = {
        {"binary magic only", bytes("bplist00")},
        {"binary magic and garbage", bytes("bplist00\x01\x02\x03\x04\x05\x06\x07\x08\x09")},
        {"binary truncated", half(binary)},
        {"binary offset table past the end", badTrailer},
        {"binary huge object count", hugeCount},
        {"XML unclosed", bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a")},
        {"XML key without value",
         bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key></dict></plist>")},
        {"XML deep arrays", bytes("<plist version=\"1.0\">" + repeat("<array>", 20000))},
        {"XML bad integer", bytes("<plist version=\"1.0\"><integer>12x</integer></plist>")},
        {"garbage", bytes("\x01\x02\xff\xfe")},
        {"NUL bytes", Data(16, 0)},
    };
    auto serializer = NetPropertyListResponseSerializer::serializer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Error> error;
        Value v = serializer->responseObjectForResponse(okResponse("application/x-plist"), c.body,
                                                        &error);
        // A lenient reader may keep what it understood; it must never crash or hang.
        if (!v.isNil()) continue;
        // Nil without an error would leave a caller unable to tell a failure from an empty result.
        EXPECT_TRUE(error);
    }
    // What must be refused outright.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 9u, 10u})
        expectRefused(*serializer, "application/x-plist", cases[i]);
}

TEST(MalformedBody, ImagesAreRefused) {
    Data png = encodePNG(16, 16), jpeg = encodeJPEG(16, 16);
    Data badCRC = png;
    // The signature takes 8 bytes, the chunk's length 4, its type 4 and its data 13, so the
    // checksum occupies bytes 29 to 32. XOR with 0xFF changes the byte whatever it held.
    badCRC[29] ^= 0xFF; // inside the header chunk's checksum
    // The claimed sizes matter more than the bytes present: 65535 x 65535 is 4294836225 pixels,
    // about 17 GB at four bytes each and too much for a 32-bit byte count. A width of 2^31 is one
    // more than PNG allows.
    std::vector<Case> cases = {
        {"text", bytes("plain text")},
        {"PNG signature only", Data(png.begin(), png.begin() + 8)},
        {"PNG truncated", half(png)},
        {"PNG header checksum wrong", badCRC},
        {"PNG claiming 65535 x 65535", pngHeaderClaiming(65535, 65535)},
        {"PNG claiming zero width", pngHeaderClaiming(0, 10)},
        {"PNG claiming 2^31 wide", pngHeaderClaiming(0x80000000u, 1)},
        {"JPEG markers only", Data{0xFF, 0xD8, 0xFF, 0xD9}},
        {"JPEG garbage after SOI", bytes("\xFF\xD8\xFF\x01\x02\x03garbage")},
        {"JPEG claiming 65535 x 65535", jpegHeaderClaiming(65535, 65535)},
        {"JPEG claiming zero size", jpegHeaderClaiming(0, 0)},
        {"JPEG header only", Data(jpeg.begin(), jpeg.begin() + 20)},
        {"NUL bytes", Data(64, 0)},
    };
    auto serializer = NetImageResponseSerializer::serializer();
    for (const auto& c : cases)
        expectRefused(*serializer, "image/png", c);
    // A JPEG cut short decodes what it has (the rest grey) or is refused; either way no crash.
    std::optional<Error> error;
    Value partial =
        serializer->responseObjectForResponse(okResponse("image/jpeg"), half(jpeg), &error);
    if (auto image = partial.objectAs<Image>()) {
        // An image that is returned must have its full announced size, 16 x 16 x 4 = 1024 bytes,
        // however much of the body was missing.
        EXPECT_EQ(image->width(), 16);
        EXPECT_EQ(image->pixels().size(), 16u * 16u * 4u);
    }
}

TEST(MalformedBody, MimeTableWithDamagedLinesStillAnswers) {
    TempHome home;
    std::string path = home.file("mime.types");
    {
        // The inner block closes the stream, which flushes the table to disk before loadFile reads
        // it.
        std::ofstream out(path, std::ios::binary);
        // The line that starts with NUL is given its length, 11, because a plain literal would end
        // at that NUL and write nothing. The good entries sit between and after the damaged lines,
        // so finding them shows that reading went on.
        out << "# comment\n"
            << "image/png png\n"
            << "\n   \n"
            << "type/only\n"
            << std::string(100000, 'x') << " long\n"
            << "text/plain\ttxt   TEXT\r\n"
            << std::string("\0\x01\xff binary\n", 11) << "application/zip zip"; // no newline
    }
    MimeTypes::loadFile(path);
    EXPECT_EQ(MimeTypes::typeForExtension("png"), "image/png");
    // Covers a tab, a run of spaces and a CRLF ending: the carriage return must not become part of
    // the last extension.
    EXPECT_EQ(MimeTypes::typeForExtension("TEXT"), "text/plain");
    EXPECT_EQ(MimeTypes::typeForExtension("zip"), "application/zip");
    // A type with no extensions after it adds no entry, and its subtype is not taken for one.
    EXPECT_FALSE(MimeTypes::typeForExtension("only"));
    MimeTypes::loadFile(home.file("missing"));
    // Loading replaces the table instead of adding to it, even when the file can't be read: the
    // png entry from the first load is gone.
    EXPECT_FALSE(MimeTypes::typeForExtension("png"));
    // The table is static and outlives this test, so the system's own is loaded again for whatever
    // runs next in the process. The check after it needs that file to exist and to list png.
    MimeTypes::loadFile("/etc/mime.types");
    EXPECT_EQ(MimeTypes::typeForExtension("png"), "image/png");
}
