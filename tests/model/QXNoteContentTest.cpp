#include "model/QXNoteContent.h"

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DeriveCase {
    const char* name;
    std::string content;
    std::string text;
    std::vector<std::string> pictures;
};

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
        std::string text = "old";
        std::vector<std::string> pictures = {"old"};
        QXNoteContent::derive(c.content, text, pictures);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(pictures, c.pictures) << c.name;
    }
}

TEST(QXNoteContent, ContentWithTextDerivesItsText) {
    std::string text;
    std::vector<std::string> pictures;
    QXNoteContent::derive(QXNoteContent::contentWithText("买牛奶 \"2\""), text, pictures);
    EXPECT_EQ(text, "买牛奶 \"2\"");
    EXPECT_TRUE(pictures.empty());
}

} // namespace
