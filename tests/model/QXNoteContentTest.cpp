/*
 * Checks how a note's stored JSON is turned into its plain text and its list of picture paths.
 * Tables of cases pair a content with both expected results, and each is run through
 * QXNoteContent::derive, which writes into two variables of the caller. Small contents cover the
 * reading rules. Large ones are derived in a chosen order, so that a result kept from one call
 * would show up if it were wrongly given to the next.
 */
#include "model/QXNoteContent.h"

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One content with the results it must give; the name appears in the failure message.
struct DeriveCase {
    const char* name;
    std::string content;
    std::string text;
    std::vector<std::string> pictures;
};

// Puts depth nested arrays in a member the derivation has no use for, so the text "a" comes out
// unless nesting alone makes the document fail. The root, the content array and the entry add
// three levels of their own.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "[";
        close += "]";
    }
    return R"({"content":[{"type":0,"text":"a","deep":)" + open + close + "}]}";
}

// The derivation reads the text as a parsed document would: last key wins, type as number or
// numeric text, anything unparsable derives nothing.
TEST(QXNoteContent, DerivesTextAndPicturesAsTheParsedDocumentReads) {
    // Type 0 gives text and type 1 a picture. Values are converted first: " 1" and 1.0 count as 1,
    // while "x", false and a missing type count as 0. A null or container type drops the entry. An
    // error anywhere, even after good entries, empties both results.
    const std::vector<DeriveCase> cases = {
        {"text and pictures in order",
         R"({"version":"101","content":[{"type":0,"text":"一"},{"type":1,"filepath":"a.png"},)"
         R"({"type":0,"text":"二","bold":1,"style":{"text":"no","type":1}}]})",
         "一二",
         {"a.png"}},
        {"missing type is text", R"({"content":[{"text":"x"}]})", "x", {}},
        {"type after the text", R"({"content":[{"text":"x","type":1,"filepath":"p"}]})", "", {"p"}},
        {"numeric text type",
         R"({"content":[{"type":" 1","filepath":"p"},{"type":"x","text":"t"}]})",
         "t",
         {"p"}},
        {"floating and boolean types",
         R"({"content":[{"type":1.0,"filepath":"p"},{"type":false,"text":"t"}]})",
         "t",
         {"p"}},
        {"null or container type skips",
         R"({"content":[{"type":null,"text":"a"},{"type":[0],"text":"b"}]})",
         "",
         {}},
        {"numeric filepath", R"({"content":[{"type":1,"filepath":12}]})", "", {"12"}},
        {"non-text members contribute nothing",
         R"({"content":[{"type":0,"text":{"a":"b"}},{"type":1,"filepath":["p"]},{"type":1}]})",
         "",
         {}},
        {"repeated member: last wins",
         R"({"content":[{"type":0,"text":"a","text":"b"}]})",
         "b",
         {}},
        {"repeated content: last wins",
         R"({"content":[{"text":"a"}],"x":{"content":[{"text":"n"}]},"content":[{"text":"b"}]})",
         "b",
         {}},
        {"content not an array", R"({"content":[{"text":"a"}],"content":"b"})", "", {}},
        {"entries that are no objects",
         R"({"content":[1,"x",[{"text":"a"}],{"text":"b"}]})",
         "b",
         {}},
        {"root not an object", R"([{"content":[{"text":"a"}]}])", "", {}},
        {"invalid after the entries", R"({"content":[{"text":"a"}]},)", "", {}},
        {"truncated", R"({"content":[{"text":"a"})", "", {}},
        {"not UTF-8", "{\"content\":[{\"text\":\"\xff\"}]}", "", {}},
        {"empty", "", "", {}},
        {"within the depth limit", nested(500), "a", {}},
        {"past the depth limit", nested(600), "", {}},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that derive replaces both outputs, also when it derives
        // nothing, and does not append to them.
        std::string text = "old";
        std::vector<std::string> pictures = {"old"};
        QXNoteContent::derive(c.content, text, pictures);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(pictures, c.pictures) << c.name;
    }
}

// The quotes must be escaped on the way in and restored on the way out for the text to come back
// unchanged.
TEST(QXNoteContent, ContentWithTextDerivesItsText) {
    std::string text;
    std::vector<std::string> pictures;
    QXNoteContent::derive(QXNoteContent::contentWithText("买牛奶 \"2\""), text, pictures);
    EXPECT_EQ(text, "买牛奶 \"2\"");
    EXPECT_TRUE(pictures.empty());
}

// A large text (past the size whose derivation is kept) derived once more, after another, or
// changed in one byte, always gives its own text and pictures; an invalid one gives nothing.
TEST(QXNoteContent, LargeContentsDerivedAgainGiveTheirOwnResults) {
    // Each entry takes 58 bytes, so 800 of them make about 46 KB, well above the 16 KB checked in
    // the loop below.
    std::string entries;
    for (int i = 0; i < 800; ++i)
        entries += R"({"type":0,"text":"便签一二三四五六七八九十 "},)";
    const std::string a = R"({"content":[)" + entries + R"({"type":1,"filepath":"a.png"}]})";
    std::string b = a;
    // Same length and same text as a, differing in one byte near the end, so comparing sizes or
    // beginnings would not tell them apart.
    b[b.find("a.png")] = 'b';
    std::string aText;
    for (int i = 0; i < 800; ++i)
        aText += "便签一二三四五六七八九十 ";
    // Without the closing brace the fault lies at the very end, after entries that read well.
    const std::string invalid = a.substr(0, a.size() - 1);
    std::string huge = R"({"content":[)", hugeText;
    // Grows past 3 MB in 22-byte entries, each adding one letter to the expected text.
    while (huge.size() < 3 * 1024 * 1024) {
        huge += R"({"type":0,"text":"y"},)";
        hugeText += 'y';
    }
    // The picture entry also ends the list, which would otherwise close on a trailing comma and be
    // invalid.
    huge += R"({"type":1,"filepath":"h.png"}]})";
    // The order is the test: repeats follow directly, and a returns after a near twin, an invalid
    // text and an oversized one. Sorting or splitting the cases would lose this.
    const std::vector<DeriveCase> cases = {
        {"first", a, aText, {"a.png"}},
        {"the same again", a, aText, {"a.png"}},
        {"one byte changed", b, aText, {"b.png"}},
        {"the first after the other", a, aText, {"a.png"}},
        {"invalid", invalid, "", {}},
        {"invalid again", invalid, "", {}},
        {"valid after invalid", a, aText, {"a.png"}},
        {"past the size kept", huge, hugeText, {"h.png"}},
        {"past the size kept, again", huge, hugeText, {"h.png"}},
        {"the first after one past the size", a, aText, {"a.png"}},
    };
    for (const auto& c : cases) {
        // Guards the premise: a smaller content would pass without testing what is meant here.
        ASSERT_GT(c.content.size(), 16u * 1024u) << c.name;
        std::string text = "old";
        std::vector<std::string> pictures = {"old"};
        QXNoteContent::derive(c.content, text, pictures);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of text.
        EXPECT_TRUE(text == c.text) << c.name << ": " << text.size() << " bytes of text";
        EXPECT_EQ(pictures, c.pictures) << c.name;
    }
}

} // namespace
