// Note bodies through the editor: what the writer makes reads back into the same bytes, in both
// flavours; the writer's keys and values; bodies of other writers keep what the editor does not
// understand.
#include "EditorFixture.h"

#include "screens/notes/editor/RTENoteBody.h"

#include <QTextCursor>
#include <QTextDocument>

#include <nlohmann/json.hpp>

namespace qx::test {
namespace {

using Json = nlohmann::ordered_json;

class BodyRoundTrip : public EditorFixture {
protected:
    // The body of a document holding one run of the text in the format.
    static std::string bodyOf(const QString& text, const QTextCharFormat& format,
                              RTEBodyFlavour flavour = RTEBodyFlavour::Styled) {
        QTextDocument document;
        QTextCursor(&document).insertText(text, format);
        return RTENoteBody::write(document, flavour);
    }
    std::string roundTrip(const std::string& body, RTEBodyFlavour flavour) {
        editor()->loadBody(body, flavour);
        return editor()->saveBody(flavour);
    }
};

TEST_F(BodyRoundTrip, AnEmptyEditorWritesAnEmptyContentList) {
    editor()->clearText();
    EXPECT_EQ(body(), R"({"version":"101","content":[]})");
    EXPECT_EQ(body(RTEBodyFlavour::Plain), R"({"version":"101","content":[]})");
}

TEST_F(BodyRoundTrip, WriterKeysAndValuesTable) {
    struct Case {
        const char* name;
        QString text;
        std::function<void(QTextCharFormat&)> style;
        const char* expected;
    };
    const Case cases[] = {
        {"no attributes", "a", [](QTextCharFormat&) {},
         R"({"type":0,"text":"a","font_size":16,"bold":0,"color":"#000000"})"},
        {"grey 0.5", "g",
         [](QTextCharFormat& f) { f.setForeground(QColor::fromRgbF(0.5, 0.5, 0.5)); },
         R"({"type":0,"text":"g","font_size":16,"bold":0,"color":"#7F7F7F"})"},
        {"colour", "c", [](QTextCharFormat& f) { f.setForeground(QColor(0x12, 0xAB, 0xEF)); },
         R"({"type":0,"text":"c","font_size":16,"bold":0,"color":"#12ABEF"})"},
        {"size 13.5 bold", "s",
         [](QTextCharFormat& f) {
             f.setFontPointSize(13.5);
             f.setFontWeight(QFont::Bold);
         },
         R"({"type":0,"text":"s","font_size":13.5,"bold":1,"color":"#000000"})"},
        {"semibold counts as bold", "s",
         [](QTextCharFormat& f) {
             f.setFontPointSize(20);
             f.setFontWeight(QFont::DemiBold);
         },
         R"({"type":0,"text":"s","font_size":20,"bold":1,"color":"#000000"})"},
        {"underline background italic", "u",
         [](QTextCharFormat& f) {
             f.setFontPointSize(18);
             f.setFontUnderline(true);
             f.setBackground(QColor("#FFEE00"));
             f.setFontItalic(true);
         },
         R"({"type":0,"text":"u","font_size":18,"bold":0,"color":"#000000","background_color":"#FFEE00","underline":1,"italic":1})"},
    };
    for (const Case& c : cases) {
        QTextCharFormat format;
        c.style(format);
        EXPECT_EQ(bodyOf(c.text, format),
                  std::string(R"({"version":"101","content":[)") + c.expected + "]}")
            << c.name;
    }
    EXPECT_EQ(bodyOf("p", {}, RTEBodyFlavour::Plain),
              R"({"version":"101","content":[{"type":0,"text":"p"}]})");
}

TEST_F(BodyRoundTrip, EveryBodyTheWriterMakesReadsBackByteForByte) {
    const std::vector<std::string> styled = {
        R"({"version":"101","content":[]})",
        R"({"version":"101","content":[{"type":0,"text":"plain","font_size":16,"bold":0,"color":"#000000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"grey","font_size":16,"bold":0,"color":"#7F7F7F"},{"type":0,"text":" kept","font_size":16,"bold":0,"color":"#12ABEF"}]})",
        R"({"version":"101","content":[{"type":0,"text":"13.5","font_size":13.5,"bold":1,"color":"#000000"},{"type":0,"text":"x","font_size":17.25,"bold":0,"color":"#000000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"u","font_size":18,"bold":0,"color":"#000000","background_color":"#FFEE00","underline":1,"italic":1}]})",
        "{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"nbsp\u00a0and\u2028line\\tand "
        "tab\",\"font_size\":16,\"bold\":0,\"color\":\"#000000\"}]}",
        R"({"version":"101","content":[{"type":0,"text":"便签中文 и 😀👍🏽 𠀀","font_size":16,"bold":0,"color":"#000000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"a\n\n\nb\n","font_size":16,"bold":0,"color":"#000000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"a","font_size":16,"bold":0,"color":"#000000"},{"type":0,"text":"\nb","font_size":20,"bold":1,"color":"#FF0000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"a\n","font_size":16,"bold":0,"color":"#000000"},{"type":0,"text":"b","font_size":20,"bold":1,"color":"#FF0000"}]})",
        R"({"version":"101","content":[{"type":0,"text":"\n","font_size":16,"bold":0,"color":"#000000"}]})",
    };
    for (const auto& body : styled)
        EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Styled), body);
    const std::vector<std::string> plain = {
        R"({"version":"101","content":[]})",
        R"({"version":"101","content":[{"type":0,"text":"买牛奶\n😀 two\tthree"}]})",
        "{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"\u00a0\u2028\\n\"}]}",
    };
    for (const auto& body : plain)
        EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Plain), body);
}

TEST_F(BodyRoundTrip, ABodyWithPicturesReadsBackByteForByteWithoutNewKeys) {
    editor()->insertImageIntoTextView(picture(40, 30), false);
    const std::string key = editor()->pictureKeys().at(0);
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"before","font_size":16,"bold":0,"color":"#000000"},{"type":1,"filepath":")" +
        key + R"("},{"type":0,"text":"after","font_size":16,"bold":0,"color":"#000000"}]})";
    EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Styled), body);
    const std::string plain = R"({"version":"101","content":[{"type":1,"filepath":")" + key +
                              R"("},{"type":0,"text":"x"}]})";
    EXPECT_EQ(roundTrip(plain, RTEBodyFlavour::Plain), plain);
}

TEST_F(BodyRoundTrip, OtherBodiesKeepTextPicturesAndUnknownData) {
    editor()->insertImageIntoTextView(picture(20, 20, 3), false);
    const std::string key = editor()->pictureKeys().at(0);
    const std::string other =
        R"({"version":"100","content":[{"type":"0","text":"AB","font_size":"20","bold":true,"color":"#102030","mood":"happy"},)"
        R"({"type":"1","filepath":")" +
        key +
        R"("},)"
        R"({"type":7,"payload":{"x":[1,2]}},)"
        R"({"text":"no type","font_size":0,"color":""},)"
        R"({"type":1,"filepath":"../../etc/passwd"},)"
        R"({"type":0,"text":"end","font_size":12,"bold":0,"color":"#000000","underline":0}]})";
    editor()->loadBody(other, RTEBodyFlavour::Styled);
    EXPECT_EQ(editor()->pictureKeys(), std::vector<std::string>{key});
    Json written = Json::parse(editor()->saveBody(RTEBodyFlavour::Styled));
    const Json& content = written["content"];
    ASSERT_EQ(content.size(), 6u);
    EXPECT_EQ(content[0]["text"], "AB");
    EXPECT_EQ(content[0]["font_size"], 20);
    EXPECT_EQ(content[0]["bold"], 1);
    EXPECT_EQ(content[0]["color"], "#102030");
    EXPECT_EQ(content[0]["mood"], "happy");
    EXPECT_EQ(content[1], Json::parse(R"({"type":1,"filepath":")" + key + R"("})"));
    EXPECT_EQ(content[2], Json::parse(R"({"type":7,"payload":{"x":[1,2]}})"));
    EXPECT_EQ(content[3]["text"], "no type");
    EXPECT_EQ(content[3]["font_size"], 16);
    EXPECT_EQ(content[4], Json::parse(R"({"type":1,"filepath":"../../etc/passwd"})"));
    EXPECT_EQ(content[5]["text"], "end");
    EXPECT_EQ(content[5]["font_size"], 12);
    EXPECT_FALSE(content[5].contains("underline"));
}

TEST_F(BodyRoundTrip, PerCharacterStylesSurviveAndEqualNeighboursMayMerge) {
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"b","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"c","font_size":16,"bold":0,"color":"#00FF00","italic":1}]})";
    EXPECT_EQ(
        roundTrip(body, RTEBodyFlavour::Styled),
        R"({"version":"101","content":[{"type":0,"text":"ab","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"c","font_size":16,"bold":0,"color":"#00FF00","italic":1}]})");
}

TEST_F(BodyRoundTrip, BadBodiesLeaveTheEditorEmptyAndLoseNothingOnTheWay) {
    for (const char* bad : {"", "not json", "[1,2]", R"({"content":{}})", R"({"content":"x"})",
                            R"({"version":"101","content":[{"type":0,"text":)"}) {
        editor()->loadBody("{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"x\"}]}",
                           RTEBodyFlavour::Plain);
        editor()->loadBody(bad, RTEBodyFlavour::Styled);
        EXPECT_EQ(text(), "") << bad;
    }
}

TEST_F(BodyRoundTrip, HostileBodiesAreRefusedWithoutHarm) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(editor()->loadBody(deep, RTEBodyFlavour::Styled));
    const std::string nestedEntry = R"({"version":"101","content":[{"type":9,"x":)" +
                                    std::string(300, '[') + std::string(300, ']') + "}]}";
    EXPECT_FALSE(editor()->loadBody(nestedEntry, RTEBodyFlavour::Styled));
    EXPECT_EQ(text(), "");
    // Strings holding brackets are not nesting.
    const std::string brackets =
        R"({"version":"101","content":[{"type":0,"text":")" + std::string(1000, '[') + R"("}]})";
    EXPECT_TRUE(editor()->loadBody(brackets, RTEBodyFlavour::Plain));
    EXPECT_EQ(editor()->saveBody(RTEBodyFlavour::Plain), brackets);
}

TEST_F(BodyRoundTrip, CarriageReturnsOfOtherWritersAreOneBreakEach) {
    EXPECT_TRUE(editor()->loadBody(
        R"({"version":"101","content":[{"type":0,"text":"a\r\nb\rc\nd"}]})",
        RTEBodyFlavour::Plain));
    EXPECT_EQ(text(), "a\nb\nc\nd");
}

TEST_F(BodyRoundTrip, LoadingMakesNoUndoStep) {
    editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":"shown"}]})",
                       RTEBodyFlavour::Plain);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "shown");
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

} // namespace
} // namespace qx::test
