// The scan that checks JSON text before it is parsed: it accepts exactly what the JSON library
// accepts (so a parse it lets through never fails on a long token), reports depth, long numbers
// and the longest token, and its string decoding gives what the library gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "JsonScan.h"

#include <random>
#include <string>
#include <vector>

namespace qx::server::test {
namespace {

using nlohmann::json;

TEST(JsonScan, AcceptsWhatTheJsonLibraryAccepts) {
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " \t\r\n{ } ",
        "0",
        "-0",
        "-0.5e-3",
        "1E+2",
        "12",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "+1",
        "0x1",
        "true",
        "false",
        "null",
        "nul",
        "truex",
        "[true,false,null]",
        R"({"a":1,"b":[1,2,{"c":"d"}]})",
        R"({"a" 1})",
        R"({"a":1,})",
        R"([1,])",
        R"([,1])",
        R"({,})",
        R"({"a":1 "b":2})",
        R"({1:2})",
        "[1 2]",
        "{} {}",
        "{}x",
        "",
        " ",
        "\"",
        R"("abc)",
        R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\x")",
        R"("\u00e9\u4F60")",
        R"("\u00g0")",
        R"("\ud83d\ude00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        R"("\ud83dx")",
        "\"tab\tinside\"",
        "\"nl\ninside\"",
        "\"\x7f\"",
        "\"\xc3\xa9\"",
        "\"\xc3\"",
        "\"\xc0\x80\"",
        "\"\xe0\x80\x80\"",
        "\"\xe0\xa0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xed\x9f\xbf\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xf0\x8f\xbf\xbf\"",
        "\"\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\xff\"",
        "\"\x80\"",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        "\xEF\xBB\xBF",
        "{\"a\":{\"b\":[[[]]]}}",
        "[[[[",
        "]]",
        "/* c */ {}",
        "{} // c",
        "[18446744073709551616]",
        "[1.7976931348623157e308]",
    };
    for (const std::string& text : texts) {
        const bool library = json::accept(text);
        const JsonScan scan = scanJson(text, {64, 512});
        EXPECT_EQ(scan.error == JsonScanError::None, library) << text;
    }
    // The one failure left to the library: a number past the range of a double, whose text
    // (the token its error copies) is at most maxNumberBytes long.
    for (const std::string text : {"[1e400]", "[-1e400]"}) {
        EXPECT_FALSE(json::accept(text));
        EXPECT_EQ(scanJson(text, {64, 512}).error, JsonScanError::None);
    }
}

// Whether the library parses `text`; a number past the range of a double counts as parsed (the
// one failure the scan leaves to it).
bool libraryParses(const std::string& text) {
    try {
        const json parsed = json::parse(text);
        return !parsed.is_discarded();
    } catch (const json::parse_error& e) {
        return std::string(e.what()).find("number overflow") != std::string::npos;
    }
}

TEST(JsonScan, AgreesWithTheJsonLibraryOnMutatedTexts) {
    const std::vector<std::string> seeds = {
        R"({"a":[1,-2.5e3,true,false,null,{"b":"c\n\u00e9\ud83d\ude00"}],"d":{}})",
        "[\"\xe4\xbd\xa0\xf0\x9f\x98\x80\",0,[[]],{\"\":\"\"}]",
        "\xEF\xBB\xBF {\"k\" : \"v\" }",
    };
    const std::string alphabet = "{}[]:,\"\\/ \t\r\n0123456789-+.eEtrufalsnbu\x01\x7f\x80\xbf"
                                 "\xc0\xc3\xe0\xed\xef\xf0\xf4\xff";
    std::mt19937 random(61);
    int accepted = 0;
    for (int round = 0; round < 30'000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = c;
            }
        }
        const bool scanned = scanJson(text, {64, 512}).error == JsonScanError::None;
        ASSERT_EQ(scanned, libraryParses(text)) << text;
        accepted += scanned ? 1 : 0;
    }
    EXPECT_GT(accepted, 1000); // the mutations left many texts whole
}

TEST(JsonScan, ReportsDepthLongNumbersAndTheLongestToken) {
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    EXPECT_EQ(scanJson(deep, {32, 512}).error, JsonScanError::TooDeep);
    EXPECT_EQ(scanJson(deep, {33, 512}).error, JsonScanError::None);
    // Depth is refused as it is reached: the rest of a hostile text is never read.
    EXPECT_EQ(scanJson(std::string(8 << 20, '['), {32, 512}).error, JsonScanError::TooDeep);

    const std::string number = "[" + std::string(600, '7') + "]";
    EXPECT_EQ(scanJson(number, {32, 512}).error, JsonScanError::NumberTooLong);
    EXPECT_EQ(scanJson(number, {32, 600}).error, JsonScanError::None);

    const JsonScan tokens = scanJson(R"({"key":"0123456789","n":-1.5})", {32, 512});
    EXPECT_EQ(tokens.longestToken, 12u); // the quoted text
}

// What the scan reports, in order, with strings decoded.
class Recorder : public JsonScanEvents {
public:
    void open(bool object) override { seen.push_back(object ? "{" : "["); }
    void close() override { seen.push_back("end"); }
    void key(std::string_view raw) override { seen.push_back("key " + decodeJsonString(raw)); }
    void string(std::string_view raw) override { seen.push_back("text " + decodeJsonString(raw)); }
    void scalar(std::string_view raw) override { seen.push_back("scalar " + std::string(raw)); }
    std::vector<std::string> seen;
};

TEST(JsonScan, ReportsWhatItReadWithStringsDecodedAsTheLibraryDecodesThem) {
    Recorder recorder;
    const std::string text =
        R"({"a\u00e9":["x\n\"y\"\\\/",1.5e3,true,null],"b":{},"c":"\ud83d\ude00\u4f60"})";
    ASSERT_EQ(scanJson(text, {32, 512}, &recorder).error, JsonScanError::None);
    const std::vector<std::string> expected = {"{",
                                               "key a\u00e9",
                                               "[",
                                               "text x\n\"y\"\\/",
                                               "scalar 1.5e3",
                                               "scalar true",
                                               "scalar null",
                                               "end",
                                               "key b",
                                               "{",
                                               "end",
                                               "key c",
                                               "text \U0001F600\u4f60",
                                               "end"};
    EXPECT_EQ(recorder.seen, expected);
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed["c"].get<std::string>(), "\U0001F600\u4f60");
}

} // namespace
} // namespace qx::server::test
