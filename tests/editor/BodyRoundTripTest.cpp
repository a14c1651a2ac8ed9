// Note bodies through the editor: what the writer makes reads back into the same bytes, in both
// flavours; the writer's keys and values; bodies of other writers keep what the editor does not
// understand.
#include "EditorFixture.h"

#include "screens/notes/editor/RTENoteBody.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <nlohmann/json.hpp>

namespace qx::test {
namespace {

using Json = nlohmann::ordered_json;

// Two ways in: bodyOf runs the writer alone on a document built here, while roundTrip goes through
// the editor's reader and writer. A fault in how values are written shows in the first, one in
// reading them back in the second.
class BodyRoundTrip : public EditorFixture {
protected:
    // The body of a document holding one run of the text in the format.
    static std::string bodyOf(const QString& text, const QTextCharFormat& format,
                              RTEBodyFlavour flavour = RTEBodyFlavour::Styled) {
        // The document is a bare one without an editor, so values missing from the format are
        // filled in by the writer and not by an editor's font.
        QTextDocument document;
        QTextCursor(&document).insertText(text, format);
        return RTENoteBody::write(document, flavour);
    }
    std::string roundTrip(const std::string& body, RTEBodyFlavour flavour) {
        // The answer is not checked here: a refused body leaves the editor empty, and the
        // comparison in the test then fails.
        editor()->loadBody(body, flavour);
        return editor()->saveBody(flavour);
    }
};

TEST_F(BodyRoundTrip, AnEmptyEditorWritesAnEmptyContentList) {
    // A QTextDocument keeps one empty block even when cleared; that block must not turn into an
    // entry.
    editor()->clearText();
    EXPECT_EQ(body(), R"({"version":"101","content":[]})");
    EXPECT_EQ(body(RTEBodyFlavour::Plain), R"({"version":"101","content":[]})");
}

TEST_F(BodyRoundTrip, WriterKeysAndValuesTable) {
    // Each style starts from an empty format, so whatever a row does not set shows the writer's
    // defaults: size 16, not bold, black.
    struct Case {
        const char* name;
        QString text;
        std::function<void(QTextCharFormat&)> style;
        const char* expected;
    };
    // In the grey row, half of 255 is 127.5 and is cut to 127, written 7F; rounding would give 80
    // and change the bytes of saved notes.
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
             // A fractional size keeps its fraction, while whole sizes are written without a
             // decimal point.
             f.setFontPointSize(13.5);
             f.setFontWeight(QFont::Bold);
         },
         R"({"type":0,"text":"s","font_size":13.5,"bold":1,"color":"#000000"})"},
        {"semibold counts as bold", "s",
         [](QTextCharFormat& f) {
             f.setFontPointSize(20);
             // Bold is written as 0 or 1, so a weight between normal and bold has to fall on one
             // side; semibold falls on the bold one.
             f.setFontWeight(QFont::DemiBold);
         },
         R"({"type":0,"text":"s","font_size":20,"bold":1,"color":"#000000"})"},
        {"underline background italic", "u",
         [](QTextCharFormat& f) {
             // Background, underline and italic are written when set and left out otherwise,
             // unlike bold, which the other rows show as 0.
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
        // Compared as text rather than as parsed JSON, so the order of the keys and the absence of
        // spaces count too.
        EXPECT_EQ(bodyOf(c.text, format),
                  std::string(R"({"version":"101","content":[)") + c.expected + "]}")
            << c.name;
    }
    // The plain flavour drops the style keys altogether, defaults included.
    EXPECT_EQ(bodyOf("p", {}, RTEBodyFlavour::Plain),
              R"({"version":"101","content":[{"type":0,"text":"p"}]})");
}

TEST_F(BodyRoundTrip, EveryBodyTheWriterMakesReadsBackByteForByte) {
    // Most bodies are raw literals, where \n stays a JSON escape. The one with U+00A0 and U+2028
    // is an ordinary literal, so that it holds the characters themselves, which is how the writer
    // puts them out. QTextDocument::toPlainText would turn them into a space and a newline, so
    // text taken from there would not survive.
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
    // Two of these bodies differ in which run owns the line break: "a" then "\nb", and "a\n" then
    // "b". The break's own format has to survive loading, or both would be saved alike.
    for (const auto& body : styled)
        EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Styled), body);
    // The plain flavour keeps tabs, breaks, emoji and special spaces inside one entry, since there
    // are no styles to split it.
    const std::vector<std::string> plain = {
        R"({"version":"101","content":[]})",
        R"({"version":"101","content":[{"type":0,"text":"买牛奶\n😀 two\tthree"}]})",
        "{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"\u00a0\u2028\\n\"}]}",
    };
    for (const auto& body : plain)
        EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Plain), body);
}

TEST_F(BodyRoundTrip, ABodyWithPicturesReadsBackByteForByteWithoutNewKeys) {
    // Inserting a picture first makes a real stored picture, whose key can then be used in a body
    // written by hand.
    editor()->insertImageIntoTextView(picture(40, 30), false);
    const std::string key = editor()->pictureKeys().at(0);
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"before","font_size":16,"bold":0,"color":"#000000"},{"type":1,"filepath":")" +
        key + R"("},{"type":0,"text":"after","font_size":16,"bold":0,"color":"#000000"}]})";
    // The key is part of the compared bytes, so saving the picture again under another key while
    // loading would show here.
    EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Styled), body);
    const std::string plain = R"({"version":"101","content":[{"type":1,"filepath":")" + key +
                              R"("},{"type":0,"text":"x"}]})";
    EXPECT_EQ(roundTrip(plain, RTEBodyFlavour::Plain), plain);
}

TEST_F(BodyRoundTrip, OtherBodiesKeepTextPicturesAndUnknownData) {
    editor()->insertImageIntoTextView(picture(20, 20, 3), false);
    const std::string key = editor()->pictureKeys().at(0);
    // One body with many departures at once: numbers and types given as strings, a boolean for
    // bold, an unknown key, an unknown type, an entry without a type, a size of zero, an empty
    // colour and a picture path that is not an object key.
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
    // The entry holding a path is not counted as a picture; just the key of the inserted one is
    // reported.
    EXPECT_EQ(editor()->pictureKeys(), std::vector<std::string>{key});
    Json written = Json::parse(editor()->saveBody(RTEBodyFlavour::Styled));
    const Json& content = written["content"];
    // Six entries went in and six come out: nothing is dropped, and nothing is merged with its
    // neighbour.
    ASSERT_EQ(content.size(), 6u);
    EXPECT_EQ(content[0]["text"], "AB");
    // The string "20" comes back as a number, and below, true comes back as 1: understood values
    // are rewritten in the writer's own form.
    EXPECT_EQ(content[0]["font_size"], 20);
    EXPECT_EQ(content[0]["bold"], 1);
    EXPECT_EQ(content[0]["color"], "#102030");
    // A key the editor does not know travels with its text run and is written back beside the
    // known ones.
    EXPECT_EQ(content[0]["mood"], "happy");
    // The type was the string "1" and is now a number, so a picture entry is made anew rather than
    // copied.
    EXPECT_EQ(content[1], Json::parse(R"({"type":1,"filepath":")" + key + R"("})"));
    EXPECT_EQ(content[2], Json::parse(R"({"type":7,"payload":{"x":[1,2]}})"));
    EXPECT_EQ(content[3]["text"], "no type");
    // A size of 0 cannot be shown and falls back to the default 16.
    EXPECT_EQ(content[3]["font_size"], 16);
    // Kept as data exactly as it came, though it is not treated as a picture.
    EXPECT_EQ(content[4], Json::parse(R"({"type":1,"filepath":"../../etc/passwd"})"));
    EXPECT_EQ(content[5]["text"], "end");
    EXPECT_EQ(content[5]["font_size"], 12);
    // An underline of 0 means the same as no underline, and the writer leaves it out.
    EXPECT_FALSE(content[5].contains("underline"));
}

TEST_F(BodyRoundTrip, PerCharacterStylesSurviveAndEqualNeighboursMayMerge) {
    // The first two runs have equal formats, and QTextDocument joins such neighbours into one
    // fragment, so the split between "a" and "b" cannot be recovered. This is why the
    // byte-for-byte bodies above have neighbours that differ in style.
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"b","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"c","font_size":16,"bold":0,"color":"#00FF00","italic":1}]})";
    EXPECT_EQ(
        roundTrip(body, RTEBodyFlavour::Styled),
        R"({"version":"101","content":[{"type":0,"text":"ab","font_size":16,"bold":1,"color":"#000000"},{"type":0,"text":"c","font_size":16,"bold":0,"color":"#00FF00","italic":1}]})");
}

TEST_F(BodyRoundTrip, BadBodiesLeaveTheEditorEmptyAndLoseNothingOnTheWay) {
    // In turn: nothing at all, no JSON, an array at the top, a content list that is an object, one
    // that is a string, and a body cut off in the middle.
    for (const char* bad : {"", "not json", "[1,2]", R"({"content":{}})", R"({"content":"x"})",
                            R"({"version":"101","content":[{"type":0,"text":)"}) {
        // A readable note goes in before each bad one; otherwise an empty editor would prove
        // nothing about the bad load.
        editor()->loadBody("{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"x\"}]}",
                           RTEBodyFlavour::Plain);
        editor()->loadBody(bad, RTEBodyFlavour::Styled);
        EXPECT_EQ(text(), "") << bad;
        EXPECT_EQ(editor()->loadError(), QStringLiteral("便签内容已损坏，无法打开")) << bad;
        EXPECT_EQ(editor()->placeholderText(), "") << bad;
    }
}

TEST_F(BodyRoundTrip, HostileBodiesAreRefusedWithoutHarm) {
    // A reader that calls itself for each level would need 100000 nested calls here and could run
    // out of stack, so the depth has to be found out before such a descent.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(editor()->loadBody(deep, RTEBodyFlavour::Styled));
    EXPECT_EQ(editor()->placeholderText(), QStringLiteral("便签内容嵌套过深，无法打开"));
    // Here the nesting sits inside a single unknown entry of an otherwise proper body. Unknown
    // entries are kept as data, but that does not exempt them from the depth limit.
    const std::string nestedEntry = R"({"version":"101","content":[{"type":9,"x":)" +
                                    std::string(300, '[') + std::string(300, ']') + "}]}";
    EXPECT_FALSE(editor()->loadBody(nestedEntry, RTEBodyFlavour::Styled));
    EXPECT_EQ(text(), "");
    // Strings holding brackets are not nesting.
    const std::string brackets =
        R"({"version":"101","content":[{"type":0,"text":")" + std::string(1000, '[') + R"("}]})";
    // A thousand brackets are more than the 300 levels refused above, so a count that ignored the
    // quotes would refuse this note.
    EXPECT_TRUE(editor()->loadBody(brackets, RTEBodyFlavour::Plain));
    EXPECT_EQ(editor()->saveBody(RTEBodyFlavour::Plain), brackets);
}

TEST_F(BodyRoundTrip, BodiesPastWhatTheServerTakesAreRefusedWithAClearErrorAtOnce) {
    // 8 MiB is what the notes server accepts; a larger body is not parsed at all.
    std::string big = R"({"version":"101","content":[{"type":0,"text":")";
    // The closing text is 4 characters long and the opening 46. With N as the bound, the filler is
    // N - 46 - 4 + 1, and the whole is 46 + (N - 49) + 4 = N + 1, the smallest size that must be
    // refused.
    big.append(RTENoteBody::kMaxBodyBytes - big.size() - 4 + 1, 'a');
    big += R"("}]})";
    // Guards the sum above: a body at or under the bound would test something else.
    ASSERT_EQ(big.size(), RTENoteBody::kMaxBodyBytes + 1);
    // Puts text in the editor so that the empty text after the refusal shows the old note was
    // cleared.
    editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":"before"}]})",
                       RTEBodyFlavour::Styled);
    EXPECT_FALSE(editor()->loadBody(big, RTEBodyFlavour::Styled));
    EXPECT_EQ(text(), "");
    EXPECT_EQ(editor()->loadError(), QStringLiteral("便签内容超过8MB，无法打开"));
    EXPECT_EQ(editor()->placeholderText(), editor()->loadError());
    // The next good note clears the message.
    EXPECT_TRUE(editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":"ok"}]})",
                                   RTEBodyFlavour::Styled));
    EXPECT_EQ(editor()->loadError(), "");
    EXPECT_EQ(editor()->placeholderText(), "");
    // A 50 MB body (under the old 64 MB bound that took minutes) is refused the same way.
    std::string huge = std::string(50u * 1000 * 1000, ' ');
    // These are spaces and no JSON at all, yet the message below is about size and not about
    // damage: the length is checked before any parsing.
    EXPECT_FALSE(editor()->loadBody(huge, RTEBodyFlavour::Plain));
    EXPECT_EQ(editor()->loadError(), QStringLiteral("便签内容超过8MB，无法打开"));
}

TEST_F(BodyRoundTrip, ATextEntryWithoutTextIsKeptAsOtherUnknownEntriesAre) {
    // The middle entry has the type of text but no text, so there is no run to hang its size and
    // note on. It has to stay between its neighbours as one untouched piece.
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a","font_size":16,"bold":0,"color":"#000000"},{"type":0,"font_size":20,"note":"kept"},{"type":0,"text":"b","font_size":16,"bold":0,"color":"#000000"}]})";
    EXPECT_EQ(roundTrip(body, RTEBodyFlavour::Styled), body);
    // The type "0" stays a string, unlike that of the picture entry rewritten as a number in the
    // test above: this entry is copied, not made anew.
    const std::string plain =
        R"({"version":"101","content":[{"type":0,"text":"a"},{"type":"0","ref":7},{"type":0,"text":"b"}]})";
    EXPECT_EQ(roundTrip(plain, RTEBodyFlavour::Plain), plain);
}

TEST_F(BodyRoundTrip, ParagraphIndentsSurviveARoundTripExactly) {
    editor()->setMaxLength(10000);
    editor()->setImageCount(30);
    typeText(QStringLiteral("one"));
    press(Qt::Key_Return);
    typeText(QStringLiteral("two"));
    press(Qt::Key_Return);
    typeText(QStringLiteral("three"));
    press(Qt::Key_Return);
    typeText(QStringLiteral("plain"));
    press(Qt::Key_Return);
    typeText(QStringLiteral("indented"));
    press(Qt::Key_Return);
    // Bullets on the first three lines, the second one a step further in, a plain paragraph,
    // an indented one whose first line goes further still, and an indented empty last line.
    editor()->setSelectedRange({0, 0});
    editor()->userSelectedBullet();
    // The first bullet put its mark and a no-break space before "one", so the second line starts
    // at 2 + 3 + 1 = 6. Eight characters from there reach into "three", and both lines get a
    // bullet.
    editor()->setSelectedRange({6, 8});
    editor()->userSelectedBullet();
    // Position 8 is just after the second line's own mark, so the further step applies to that
    // line alone.
    editor()->setSelectedRange({8, 0});
    editor()->userSelectedIncreaseIndent();
    // Searched for rather than counted, as the bullets have shifted everything after them.
    const int indented = int(text().indexOf(QStringLiteral("indented")));
    editor()->setSelectedRange({indented, 0});
    editor()->userSelectedIncreaseIndent();
    editor()->userSelectedParagraphFirstLineHeadIndent();
    // The text ends in a break, so the end position lies in the empty last paragraph.
    editor()->setSelectedRange({editor()->textLength(), 0});
    editor()->userSelectedIncreaseIndent();
    auto indents = [this] {
        std::vector<std::pair<double, double>> all;
        // Walks the blocks instead of the text, so empty paragraphs are compared as well.
        for (QTextBlock b = editor()->document()->begin(); b.isValid(); b = b.next())
            all.emplace_back(b.blockFormat().leftMargin(), b.blockFormat().textIndent());
        return all;
    };
    const auto before = indents();
    // These checks guard the comparison below: had the commands done nothing, all indents would be
    // zero and would survive any round trip.
    ASSERT_EQ(before.size(), 6u);
    ASSERT_NE(before[1], before[0]);
    ASSERT_EQ(before[3], (std::pair<double, double>{0, 0}));
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u})
        ASSERT_GT(before[i].first, 0) << i;
    const QString shown = text();
    const std::string saved = body();
    EXPECT_TRUE(editor()->loadBody(saved, RTEBodyFlavour::Styled));
    EXPECT_EQ(text(), shown);
    EXPECT_EQ(indents(), before);
    // Saving once more gives the same bytes, so repeated opening and saving does not make indents
    // drift.
    EXPECT_EQ(body(), saved);
    // A picture starting an indented paragraph keeps the indent too.
    editor()->setSelectedRange({0, 0});
    editor()->insertImageIntoTextView(picture(12, 8), true);
    press(Qt::Key_Return);
    // One back from the end is the end of the paragraph before the empty last one, which now goes
    // a step further in.
    editor()->setSelectedRange({editor()->textLength() - 1, 0});
    editor()->userSelectedIncreaseIndent();
    const auto withPicture = indents();
    const std::string pictured = body();
    EXPECT_TRUE(editor()->loadBody(pictured, RTEBodyFlavour::Styled));
    EXPECT_EQ(indents(), withPicture);
    EXPECT_EQ(body(), pictured);
}

TEST_F(BodyRoundTrip, IndentKeysOfAnotherWriterIndentOnlyTheirParagraph) {
    // The second entry covers three paragraphs, but its indent keys describe the one it starts
    // with: "c" and "d" must stay at the margin.
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a\n","font_size":16,"bold":0,"color":"#000000"},{"type":0,"text":"•\u00a0b\nc\nd","font_size":16,"bold":0,"color":"#000000","first_line_indent":28,"head_indent":40.5}]})";
    ASSERT_TRUE(editor()->loadBody(body, RTEBodyFlavour::Styled));
    // The pointer is used again after later loads, so loading has to refill this document and not
    // replace it.
    const QTextDocument* document = editor()->document();
    EXPECT_EQ(document->findBlockByNumber(0).blockFormat().leftMargin(), 0);
    EXPECT_EQ(document->findBlockByNumber(1).blockFormat().leftMargin(), 40.5);
    // Qt counts the first line's indent from the left margin, so 28 and 40.5 become a margin of
    // 40.5 and an indent of -12.5: the first line starts at 28, wrapped lines at 40.5.
    EXPECT_EQ(document->findBlockByNumber(1).blockFormat().textIndent(), 28 - 40.5);
    EXPECT_EQ(document->findBlockByNumber(2).blockFormat().leftMargin(), 0);
    EXPECT_EQ(document->findBlockByNumber(3).blockFormat().textIndent(), 0);
    // Items of writers that keep no indents get the bullet command's.
    ASSERT_TRUE(editor()->loadBody(
        R"({"version":"101","content":[{"type":0,"text":"a\n•\u00a0b\n•\u00a0"}]})",
        RTEBodyFlavour::Styled));
    for (int n : {1, 2}) {
        const QTextBlockFormat item = document->findBlockByNumber(n).blockFormat();
        // Margin and indent add up to where the bullet stands. The margin alone is larger, so
        // wrapped lines hang further in than the bullet; this holds for the item without text too.
        EXPECT_DOUBLE_EQ(item.leftMargin() + item.textIndent(), editor()->defaultIndentationSize)
            << n;
        EXPECT_GT(item.leftMargin(), editor()->defaultIndentationSize) << n;
    }
    EXPECT_EQ(document->findBlockByNumber(0).blockFormat().leftMargin(), 0);
    // Nonsense values are drawn within bounds.
    ASSERT_TRUE(editor()->loadBody(
        R"({"version":"101","content":[{"type":0,"text":"x","head_indent":-5,"first_line_indent":"1e300"}]})",
        RTEBodyFlavour::Styled));
    // The negative indent is raised to 0, and the first line's huge value, given as a string, is
    // held to at most 10000.
    EXPECT_EQ(document->begin().blockFormat().leftMargin(), 0);
    EXPECT_LE(document->begin().blockFormat().textIndent(), 10000);
}

TEST_F(BodyRoundTrip, PlainItemsShowInTheEditorsOwnFontAtOneSize) {
    // The to-do item editor's font: bold, 13.5 points (18 pixels at 96 dpi).
    QFont itemFont = editor()->font();
    itemFont.setPointSizeF(13.5);
    itemFont.setBold(true);
    editor()->setEditorFont(itemFont);
    editor()->setMaxLength(2000);
    const std::string item = R"({"version":"101","content":[{"type":0,"text":"buy milk"}]})";
    ASSERT_TRUE(editor()->loadBody(item, RTEBodyFlavour::Plain));
    EXPECT_EQ(editor()->fontAtIndex(0).pointSizeF(), 13.5);
    // The bold comes from the editor's font, since a plain body carries no style of its own.
    EXPECT_GE(editor()->fontAtIndex(0).weight(), QFont::DemiBold);
    editor()->setSelectedRange({editor()->textLength(), 0});
    typeText(QStringLiteral(" now"));
    // Text typed at the end of a loaded item must match it, or one item would show two sizes.
    EXPECT_EQ(editor()->fontAtIndex(editor()->textLength() - 1).pointSizeF(), 13.5);
    // An empty item types in the same size.
    ASSERT_TRUE(editor()->loadBody(R"({"version":"101","content":[]})", RTEBodyFlavour::Plain));
    // An empty document has no run to take the format from, so the size has to come from the
    // editor's font.
    typeText(QStringLiteral("x"));
    EXPECT_EQ(editor()->fontAtIndex(0).pointSizeF(), 13.5);
    // The bold 13.5 is for display: none of it reaches the saved plain body.
    EXPECT_EQ(body(RTEBodyFlavour::Plain),
              R"({"version":"101","content":[{"type":0,"text":"x"}]})");
}

TEST_F(BodyRoundTrip, CarriageReturnsOfOtherWritersAreOneBreakEach) {
    EXPECT_TRUE(
        editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":"a\r\nb\rc\nd"}]})",
                           RTEBodyFlavour::Plain));
    // Four lines and no empty one: counting the \r and the \n of a pair separately would put a
    // blank line between "a" and "b".
    EXPECT_EQ(text(), "a\nb\nc\nd");
}

TEST_F(BodyRoundTrip, LoadingMakesNoUndoStep) {
    editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":"shown"}]})",
                       RTEBodyFlavour::Plain);
    // If loading were an undo step, this would take the note away and leave an empty editor.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "shown");
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

} // namespace
} // namespace qx::test
