// Formatting commands and shortcuts, paragraph ranges and the HTML helpers.
#include "EditorFixture.h"

#include "screens/notes/editor/RTEHtml.h"
#include "screens/notes/editor/RTEParagraphs.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <nlohmann/json.hpp>

namespace qx::test {
namespace {

using Json = nlohmann::ordered_json;

// Adds JSON helpers to the shared editor fixture. Most formatting tests below go the same way:
// load a body of entries, select a range, send a key or call the command, then compare the saved
// body with the expected entries.
class Commands : public EditorFixture {
protected:
    // Takes the entries as one comma-separated string and wraps them in a version 101 body.
    // Nothing is escaped here, so the string must already be valid JSON.
    void load(const std::string& content) {
        editor()->loadBody(R"({"version":"101","content":[)" + content + "]}",
                           RTEBodyFlavour::Styled);
    }
    // Saves and parses the body anew on each call, so a result kept from before a command still
    // shows the old state. Comparing ordered_json objects depends on key order, so expected
    // entries must list their keys in the order the editor writes them.
    Json entries() { return Json::parse(body())["content"]; }
};

// Builds one entry. The text is pasted in raw, so a line break must arrive as a JSON escape,
// written with two backslashes in C++. Extra has to start with a comma, and its keys land after
// the colour. The %g format drops trailing zeros: 16.0 becomes 16, while 127.5 and 0.001 stay as
// they are.
std::string run(const std::string& text, double size, int bold, const char* extra = "") {
    char sizeText[32];
    std::snprintf(sizeText, sizeof sizeText, "%g", size);
    return R"({"type":0,"text":")" + text + R"(","font_size":)" + sizeText + R"(,"bold":)" +
           std::to_string(bold) + R"(,"color":"#000000")" + extra + "}";
}

// Bold is decided once and applied to the whole selection. Runs of 1 and 0 both become 0, and runs
// of 0 and 1 both become 1; toggling each run by itself would give 0,1 and 1,0. Once their formats
// agree, the two runs are saved as a single entry.
TEST_F(Commands, BoldFollowsTheTypingFontAloneOverEveryRunOfTheSelection) {
    load(run("ab", 16, 1) + "," + run("cd", 16, 0));
    editor()->setSelectedRange({0, 4});
    editor()->userSelectedBold();
    EXPECT_EQ(entries(), Json::parse("[" + run("abcd", 16, 0) + "]"));
    load(run("ab", 16, 0) + "," + run("cd", 16, 1));
    editor()->setSelectedRange({0, 4});
    // The second half goes through the shortcut instead of the direct call, so both ways in must
    // give the same result.
    press(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("abcd", 16, 1) + "]"));
}

TEST_F(Commands, ItalicAndUnderlineToggle) {
    load(run("ab", 16, 0));
    editor()->setSelectedRange({0, 2});
    press(Qt::Key_I, Qt::ControlModifier);
    press(Qt::Key_U, Qt::ControlModifier);
    // Underline comes before italic here although it was switched on second: the saved key order
    // does not follow the order of the commands. Switching underline off removes its key
    // altogether, whereas bold is written out as 0.
    EXPECT_EQ(entries(), Json::parse("[" + run("ab", 16, 0, R"(,"underline":1,"italic":1)") + "]"));
    press(Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("ab", 16, 0, R"(,"italic":1)") + "]"));
}

// A selected run whose step would cross a bound keeps its size. Stepping up takes 127 to 128 but
// leaves 127.5 alone instead of cutting it to 128; stepping down leaves 10.5 alone.
TEST_F(Commands, FontSizeStepsStopAtTheBounds) {
    load(run("a", 127.5, 0) + "," + run("b", 127, 0));
    editor()->setSelectedRange({0, 2});
    press(Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("a", 127.5, 0) + "," + run("b", 128, 0) + "]"));
    // With a bare caret there is no run to resize, so the command works on the typing format. Here
    // the result is cut to the bound: 127.5 becomes 128, unlike the selected run above.
    editor()->setSelectedRange({1, 0});
    editor()->setTypingAttributes([] {
        QTextCharFormat f;
        f.setFontPointSize(127.5);
        return f;
    }());
    editor()->increaseFontSize();
    EXPECT_EQ(editor()->typingAttributes().fontPointSize(), 128.0);
    load(run("c", 10.5, 0));
    editor()->setSelectedRange({0, 1});
    press(Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("c", 10.5, 0) + "]"));
}

TEST_F(Commands, ABackgroundColourLeavesTheCaretAtTheSelectionsFreeEnd) {
    load(run("abcdef", 16, 0));
    QTextCursor c(editor()->document());
    c.setPosition(5);
    // KeepAnchor moves only the position, so this selection runs backwards with its anchor at 5
    // and its free end at 1. Afterwards the selection must collapse to 1, not to its right-hand
    // edge.
    c.setPosition(1, QTextCursor::KeepAnchor);
    editor()->setTextCursor(c);
    editor()->userSelectedTextBackgroundColor(QColor("#00FF00"));
    EXPECT_EQ(editor()->selectedRange(), (RTERange{1, 0}));
    // Without KeepAnchor this call moves the anchor too, which starts a new forward selection of
    // the same characters, now with the free end at 5.
    c.setPosition(1);
    c.setPosition(5, QTextCursor::KeepAnchor);
    editor()->setTextCursor(c);
    // An empty optional takes the colour away. The saved body is then one plain entry again, with
    // no background key and no split left at positions 1 and 5.
    editor()->userSelectedTextBackgroundColor(std::nullopt);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{5, 0}));
    EXPECT_EQ(entries(), Json::parse("[" + run("abcdef", 16, 0) + "]"));
}

TEST_F(Commands, IndentationStopsAtTenStepsAndNeverGoesBelowZero) {
    load(run("para", 16, 0));
    // Two presses more than the ten steps allowed, so the last two must leave the margin where it
    // is.
    for (int i = 0; i < 12; ++i)
        press(Qt::Key_T, Qt::ControlModifier);
    const QTextBlockFormat format = editor()->document()->begin().blockFormat();
    EXPECT_NEAR(format.leftMargin(), 10 * editor()->defaultIndentationSize, 0.01);
    // Twelve steps back from a margin of ten: the last two meet a margin of zero and must not make
    // it negative.
    for (int i = 0; i < 12; ++i)
        press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor()->document()->begin().blockFormat().leftMargin(), 0);
}

TEST_F(Commands, ShortcutsSwitchedOffAreOrdinaryKeys) {
    struct Only : RichTextEditorDataSource {
        std::optional<std::uint64_t> enabledKeyboardShortcuts() override { return 0x2; }
    } only;
    editor()->rteDataSource = &only;
    load(run("ab", 16, 0));
    editor()->setSelectedRange({0, 2});
    press(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("ab", 16, 0) + "]"));
    press(Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("ab", 16, 0, R"(,"italic":1)") + "]"));
    // The data source is a local object and the fixture's editor outlives this test body, so the
    // pointer must be cleared before the object goes away.
    editor()->rteDataSource = nullptr;
}

// A read-only editor (a backup's preview) takes no formatting: neither its shortcuts nor the
// commands a toolbar calls change the text, its paragraphs or the typing format.
TEST_F(Commands, AReadOnlyEditorTakesNoFormatting) {
    load(run("ab", 16, 0));
    const Json before = entries();
    editor()->setReadOnly(true);
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {{Qt::Key_B, Qt::ControlModifier},
                        {Qt::Key_I, Qt::ControlModifier},
                        {Qt::Key_U, Qt::ControlModifier},
                        {Qt::Key_T, Qt::ControlModifier},
                        {Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier},
                        {Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier},
                        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier}};
    // A selection and a bare caret are both tried because commands act on different things: the
    // runs in the first case, the typing format in the second.
    for (const RTERange range : {RTERange{0, 2}, RTERange{1, 0}}) {
        editor()->setSelectedRange(range);
        // Read after the range is set, so that the comparison below covers only what the keys and
        // commands do and not the effect of moving the caret.
        const QTextCharFormat typing = editor()->typingAttributes();
        for (const Key& k : keys)
            press(k.key, k.modifiers);
        editor()->userSelectedBold();
        editor()->increaseFontSize();
        editor()->userSelectedTextColor(QColor("#FF0000"));
        editor()->userSelectedTextBackgroundColor(QColor("#00FF00"));
        editor()->userSelectedIncreaseIndent();
        editor()->userChangedToFontSize(30);
        editor()->userSelectedTextAlignment(Qt::AlignHCenter);
        editor()->userSelectedParagraphFirstLineHeadIndent();
        EXPECT_EQ(entries(), before) << range.location;
        EXPECT_EQ(editor()->typingAttributes(), typing) << range.location;
        // Margin, first-line indent and alignment are read from the document itself, since the
        // saved entries need not show every paragraph setting.
        const QTextBlockFormat paragraph = editor()->document()->begin().blockFormat();
        EXPECT_EQ(paragraph.leftMargin(), 0);
        EXPECT_EQ(paragraph.textIndent(), 0);
        EXPECT_FALSE(paragraph.alignment() & Qt::AlignHCenter);
    }
    // Editable again, the same shortcut works.
    editor()->setReadOnly(false);
    // The loop ended on a bare caret at 1. Without selecting the text again, Ctrl+B would change
    // only the typing format and the entries would stay the same.
    editor()->setSelectedRange({0, 2});
    press(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(entries(), Json::parse("[" + run("ab", 16, 1) + "]"));
}

// The editor's border style carries the width and the colour set last, in either order.
TEST_F(Commands, TheBorderKeepsItsWidthWhenItsColourChanges) {
    // The width and the colour of the border the editor's style sheet gives it.
    auto border = [&] {
        // Accepts lower-case hex digits only, which is how QColor::name() writes a colour. If the
        // rule is missing or has another form, the lambda gives -1 and an empty string, which
        // match none of the expected pairs.
        static const QRegularExpression rule(QStringLiteral("border: (\\d+)px solid (#[0-9a-f]+)"));
        const QRegularExpressionMatch match = rule.match(editor()->styleSheet());
        return match.hasMatch()
                   ? std::pair(match.captured(1).toInt(), match.captured(2).toStdString())
                   : std::pair(-1, std::string());
    };
    // The set-up values: one pixel, light grey.
    EXPECT_EQ(border(), std::pair(1, QColor(Qt::lightGray).name().toStdString()));
    editor()->setBorderWidth(3);
    editor()->setBorderColor(QColor("#FF0000"));
    EXPECT_EQ(border(), std::pair(3, std::string("#ff0000")));
    editor()->setBorderColor(QColor("#0000FF"));
    EXPECT_EQ(border(), std::pair(3, std::string("#0000ff")));
    // Zero is a real width and must survive the colour change that follows, not be taken for an
    // unset value and replaced by a default.
    editor()->setBorderWidth(0);
    editor()->setBorderColor(QColor("#00FF00"));
    EXPECT_EQ(border(), std::pair(0, std::string("#00ff00")));
}

TEST_F(Commands, BodyFontSizesAreDrawnWithinBoundsAndStoredAsGiven) {
    load(run("huge", 100000, 0) + "," + run("tiny", 0.001, 0));
    EXPECT_LE(editor()->fontAtIndex(0).pointSizeF(), 512);
    // Index 5 lies in the second run: "huge" fills 0 to 3 and "tiny" 4 to 7. Only the drawn font
    // is kept within 1 and 512; the entries must come back with 100000 and 0.001, so loading and
    // saving does not rewrite a body.
    EXPECT_GE(editor()->fontAtIndex(5).pointSizeF(), 1);
    EXPECT_EQ(entries(),
              Json::parse("[" + run("huge", 100000, 0) + "," + run("tiny", 0.001, 0) + "]"));
}

TEST_F(Commands, ParagraphRangesTable) {
    struct Case {
        QString text;
        std::int64_t location;
        RTERange expected;
    };
    // Ranges leave out the line break. In "ab\ncd" the break at 2 belongs to the paragraph it
    // ends, and the end of the text at 5 still belongs to the last one. After a final break there
    // is an empty paragraph, {3, 0}. A location past the end gives {0, 0}. The Chinese row shows
    // that lengths count QString characters, not UTF-8 bytes.
    const Case cases[] = {
        {"ab\ncd", 0, {0, 2}}, {"ab\ncd", 1, {0, 2}},
        {"ab\ncd", 2, {0, 2}}, {"ab\ncd", 3, {3, 2}},
        {"ab\ncd", 4, {3, 2}}, {"ab\ncd", 5, {3, 2}},
        {"ab\n", 3, {3, 0}},   {"", 0, {0, 0}},
        {"ab", 7, {0, 0}},     {QStringLiteral("上\n下"), 0, {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTEParagraphs::firstParagraphRangeFromTextRange(c.text, {c.location, 0}),
                  c.expected)
            << c.text.toStdString() << " @" << c.location;
    // The range covers 1 up to 10, so it starts inside "one" and ends inside "three". Each
    // paragraph touched is returned whole, not cut to the range.
    EXPECT_EQ(RTEParagraphs::rangeOfParagraphsFromTextRange("one\ntwo\nthree", {1, 9}),
              (std::vector<RTERange>{{0, 3}, {4, 3}, {8, 5}}));
    // A range past the end is cut at the end instead of walking for ever.
    EXPECT_EQ(RTEParagraphs::rangeOfParagraphsFromTextRange("one\ntwo", {2, 1000}),
              (std::vector<RTERange>{{0, 3}, {4, 3}}));
    // Empty text still has one paragraph, so the result is one empty range and not an empty list.
    EXPECT_EQ(RTEParagraphs::rangeOfParagraphsFromTextRange("", {0, 0}),
              (std::vector<RTERange>{{0, 0}}));
}

TEST_F(Commands, HtmlExportEscapesAndWrapsBoldRuns) {
    QTextDocument document;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontPointSize(16);
    // The quotes in the family name check escaping inside an attribute value; the inserted text
    // checks it for element content. The point size 16 is written as 16px, with no conversion.
    bold.setFontFamilies({QStringLiteral("Noto \"Sans\"")});
    QTextCursor(&document).insertText(QStringLiteral("<b>&x"), bold);
    EXPECT_EQ(
        RTEHtml::htmlString(document).toStdString(),
        R"(<p align="left" style=" "><b><font face="Noto &quot;Sans&quot;"  style=" font-size:16px; " >&lt;b&gt;&amp;x</font></b></p>)");
    // A new QTextDocument already holds one empty block, yet the export must be an empty string
    // and not an empty paragraph.
    QTextDocument empty;
    EXPECT_EQ(RTEHtml::htmlString(empty), "");
}

TEST_F(Commands, HtmlImportDropsATrailingLineBreakAndRefusesHugeInput) {
    editor()->setHtmlString(QStringLiteral("<p>one</p><p>two</p><p></p>"));
    EXPECT_EQ(text(), "one\ntwo");
    QString error;
    // Each x is one byte in UTF-8, so this is the smallest input over the limit. The refusal must
    // leave the earlier import in place and fill in the error text.
    EXPECT_FALSE(
        editor()->setHtmlString(QString(RTEHtml::kMaxHtmlBytes + 1, QLatin1Char('x')), &error));
    EXPECT_EQ(text(), "one\ntwo");
    EXPECT_EQ(error, QStringLiteral("内容超过4MB，无法导入"));
}

TEST_F(Commands, HtmlNestedDeeperThanBodiesMayBeIsRefusedAtOnce) {
    editor()->setHtmlString(QStringLiteral("<p>kept</p>"));
    // 100,000 levels of each element that made the import take minutes.
    for (const char* element : {"div", "b", "span", "ul", "table", "blockquote"}) {
        const QString name = QString::fromLatin1(element);
        const QString open = QStringLiteral("<%1>").arg(name);
        const QString html = open.repeated(100000) + QStringLiteral("x") +
                             QStringLiteral("</%1>").arg(name).repeated(100000);
        // Makes sure the nesting check is what refuses the input. The longest case, blockquote,
        // takes 25 bytes a level, or 2,500,001 in all.
        ASSERT_LE(html.toUtf8().size(), RTEHtml::kMaxHtmlBytes) << element;
        QString error;
        EXPECT_FALSE(editor()->setHtmlString(html, &error)) << element;
        EXPECT_EQ(error, QStringLiteral("内容嵌套超过256层，无法导入")) << element;
        EXPECT_EQ(text(), "kept") << element;
    }
    // Depth up to the limit imports; siblings a tag closes, void elements, comments and
    // closed elements are no nesting.
    const QString deepEnough = QStringLiteral("<div>").repeated(250) + QStringLiteral("deep") +
                               QStringLiteral("</div>").repeated(250);
    EXPECT_TRUE(editor()->setHtmlString(deepEnough));
    EXPECT_EQ(text(), "deep");
    const QString flat = QStringLiteral("<p>a").repeated(1000) +
                         QStringLiteral("<br><img src=x><!-- <div> -->").repeated(1000) +
                         QStringLiteral("<i>b</i>").repeated(1000) +
                         QStringLiteral("<li>c").repeated(1000);
    // The last p stays open, so each i element sits one level inside it, which gives 2. A new p or
    // li closes the one before it, and the div inside the comment does not count.
    EXPECT_EQ(RTEHtml::nestingDepth(flat), 2);
    EXPECT_TRUE(editor()->setHtmlString(flat));
    // An inner list keeps the outer li open, so ul, li, ul, li and b all count, giving 5.
    EXPECT_EQ(RTEHtml::nestingDepth(QStringLiteral("<ul><li><ul><li><b>x</b></li></ul></li></ul>")),
              5);
    // A ">" inside a quoted attribute value does not end the tag.
    EXPECT_EQ(RTEHtml::nestingDepth(QStringLiteral("<div title=\"a></div>\"><span>x")), 2);
}

TEST_F(Commands, AnImportOfMoreElementsThanTheBoundIsRefusedAndKeepsTheText) {
    editor()->setHtmlString(QStringLiteral("<p>kept</p>"));
    // Wide rather than deep: unclosed cells, paragraphs, line breaks, closed spans; each under
    // the size cap.
    const qsizetype over = RTEHtml::kMaxHtmlElements + 1;
    const struct {
        QString head, element; // the head holds two elements, or none
    } kinds[] = {{QStringLiteral("<table><tr><td>"), QStringLiteral("<span>x</span>")},
                 {QString(), QStringLiteral("<p>")},
                 {QString(), QStringLiteral("<br>")},
                 {QString(), QStringLiteral("<b>x</b>")}};
    for (const auto& [head, element] : kinds) {
        // A head with table, tr and td already supplies three elements, so three fewer are
        // repeated. Every kind then comes to exactly one element over the bound.
        const QString html = head + element.repeated(over - (head.isEmpty() ? 0 : 3));
        ASSERT_LE(html.toUtf8().size(), RTEHtml::kMaxHtmlBytes) << element.toStdString();
        EXPECT_EQ(RTEHtml::shape(html).elements, over) << element.toStdString();
        QString error;
        EXPECT_FALSE(editor()->setHtmlString(html, &error)) << element.toStdString();
        EXPECT_EQ(error, QStringLiteral("内容元素超过100000个，无法导入")) << element.toStdString();
        EXPECT_EQ(text(), "kept") << element.toStdString();
    }
    // Table cells have a bound of their own: a million unclosed ones (4 MB) are refused, and
    // the count stops at the bound.
    const QString cells = QStringLiteral("<table><tr>") + QStringLiteral("<td>").repeated(1000000);
    ASSERT_LE(cells.toUtf8().size(), RTEHtml::kMaxHtmlBytes);
    // The count goes no further than one past the bound, which is enough to refuse. These cells
    // would break the element bound as well, but the cell bound is reached first, so the error
    // below is the one about cells.
    EXPECT_EQ(RTEHtml::shape(cells).cells, RTEHtml::kMaxHtmlCells + 1);
    QString error;
    EXPECT_FALSE(editor()->setHtmlString(cells, &error));
    EXPECT_EQ(error, QStringLiteral("内容表格单元格超过10000个，无法导入"));
    // A th counts as a cell just like a td, and a count equal to the bound is not cut short.
    EXPECT_EQ(RTEHtml::shape(QStringLiteral("<th>x</th>").repeated(RTEHtml::kMaxHtmlCells)).cells,
              RTEHtml::kMaxHtmlCells);
    // Up to the bound imports; closing tags, comments and text are no elements.
    const QString enough = QStringLiteral("<i>b</i><!-- <p> -->").repeated(1000) +
                           QStringLiteral("<br>").repeated(RTEHtml::kMaxHtmlElements - 1000);
    EXPECT_EQ(RTEHtml::shape(enough).elements, RTEHtml::kMaxHtmlElements);
    EXPECT_TRUE(editor()->setHtmlString(enough));
    // Only the i elements carry text, and they come before all the line breaks, so the imported
    // text starts with their letters.
    EXPECT_EQ(text().left(3), QStringLiteral("bbb"));
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST_F(Commands, AScreenAnsweringCommandsReplacesTheEditorsOwnHandling) {
    // One object plays both delegate roles: it takes the key commands and records the changes the
    // editor announces.
    struct Taker : RichTextEditorTextDelegate, RichTextEditorDelegate {
        std::vector<std::string> commands;
        std::vector<std::int64_t> announced;
        std::optional<bool> doCommandBySelector(RichTextEditor*, const std::string& s) override {
            commands.push_back(s);
            // True tells the editor that the command has been dealt with, so its own deletion or
            // tab handling must not run.
            return true;
        }
        void selectionForEditor(RichTextEditor*, RTERange, bool, bool, bool, bool,
                                std::optional<QColor>, std::optional<QColor>) override {}
        void richTextEditorChangeAboutToOccurOfType(RichTextEditor*, std::int64_t t) override {
            announced.push_back(t);
        }
    } taker;
    load(run("ab", 16, 0));
    editor()->setSelectedRange({2, 0});
    // Both delegates are attached after the load and the selection, so the lists hold only what
    // the three key presses cause.
    editor()->setDelegate(&taker);
    editor()->rteDelegate = &taker;
    press(Qt::Key_Backspace);
    press(Qt::Key_Tab);
    press(Qt::Key_Delete);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(taker.commands,
              (std::vector<std::string>{"deleteBackward:", "insertTab:", "deleteForward:"}));
    // A deletion the screen has taken over must not be announced as the editor's own. Only that
    // change type is counted; other announcements would not fail the test.
    EXPECT_EQ(std::count(taker.announced.begin(), taker.announced.end(),
                         RichTextEditorPreviewChangeDelete),
              0);
    // The editor outlives the local delegate, so both pointers are cleared before the test body
    // ends.
    editor()->setDelegate(nullptr);
    editor()->rteDelegate = nullptr;
}

// Pins numbers to labels, so renumbering the change types breaks it. Numbers with no label,
// including a negative one, give an empty string.
TEST_F(Commands, ChangeTypeLabels) {
    EXPECT_EQ(convertPreviewChangeTypeToString(0, false), "Bold");
    EXPECT_EQ(convertPreviewChangeTypeToString(3, false), "Font Resize");
    EXPECT_EQ(convertPreviewChangeTypeToString(11, false), "");
    EXPECT_EQ(convertPreviewChangeTypeToString(12, true), "Enter [Return] Key");
    EXPECT_EQ(convertPreviewChangeTypeToString(18, false), "Find & Replace");
    EXPECT_EQ(convertPreviewChangeTypeToString(19, true), "");
    EXPECT_EQ(convertPreviewChangeTypeToString(-1, true), "");
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST_F(Commands, AlignmentFirstLineIndentAndFontChangesApplyPerParagraphAndRun) {
    load(run("one\\ntwo", 16, 1) + "," + run("\\nthree", 20, 0));
    // The text is "one", "two" and "three", starting at 0, 4 and 8. The range covers 1 up to 5 and
    // only touches the first two paragraphs, yet both are formatted whole, while the third keeps
    // its alignment.
    editor()->setSelectedRange({1, 4});
    editor()->userSelectedTextAlignment(Qt::AlignHCenter);
    editor()->userSelectedParagraphFirstLineHeadIndent();
    const QTextDocument* document = editor()->document();
    EXPECT_EQ(document->findBlock(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(document->findBlock(4).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_FALSE(document->findBlock(8).blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(document->findBlock(0).blockFormat().textIndent(),
                     editor()->defaultIndentationSize);
    EXPECT_TRUE(editor()->htmlString().startsWith(R"(<p align="center" style="text-indent:)"));
    QFont serif(QStringLiteral("Noto Serif CJK SC"), 15);
    // The font goes to the whole text, not just the range selected above: "three" drops from 20 to
    // 15 as well.
    editor()->changeToFont(serif);
    // Family and size change, bold stays; the body keeps only what it stores (each indented
    // paragraph's indents on the entry that starts it).
    Json indented = Json::parse("[" + run("one\\n", 15, 1) + "," + run("two", 15, 1) + "," +
                                run("\\nthree", 15, 0) + "]");
    // The first run is now split after its line break, because "two" needs an entry of its own to
    // carry its indents. The third entry starts with the break that ends "two" and gets no indent
    // keys. The order of the two assignments matters, as keys are compared in order.
    for (int i : {0, 1}) {
        indented[i]["first_line_indent"] = editor()->defaultIndentationSize;
        indented[i]["head_indent"] = 0;
    }
    EXPECT_EQ(entries(), indented);
    // The entries hold no font family, so that part of the change can only be checked on the
    // editor's font.
    EXPECT_EQ(editor()->fontAtIndex(0).family(), serif.family());
}

} // namespace
} // namespace qx::test
