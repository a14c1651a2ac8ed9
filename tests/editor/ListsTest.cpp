// Bulleted lists: the command, Return and Backspace upkeep, the caret kept out of the marker,
// Tab in an empty item; a typed or pasted "•" stays.
#include "EditorFixture.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>

#include <limits>

namespace qx::test {
namespace {

// Two UTF-16 units, the bullet and a no-break space. Putting a marker in front of a paragraph
// therefore moves every later position on by 2, which the caret numbers in these tests count on.
const QString kMarker = QStringLiteral("•\u00A0");

class Lists : public EditorFixture {
protected:
    // Passes the text through the body format as one text entry. Only line breaks are escaped, and
    // each QChar is converted by itself, so the text must hold no quotes, backslashes or
    // characters outside the basic plane.
    void load(const QString& t) {
        std::string escaped;
        for (QChar c : t) {
            if (c == QLatin1Char('\n'))
                escaped += "\\n";
            else
                escaped += QString(c).toStdString();
        }
        editor()->loadBody(R"({"version":"101","content":[{"type":0,"text":")" + escaped +
                               R"("}]})",
                           RTEBodyFlavour::Plain);
    }
    // The position may be anywhere in the paragraph. One equal to the text's length still finds
    // the last paragraph, even an empty one.
    QTextBlockFormat blockAt(int position) {
        return editor()->document()->findBlock(position).blockFormat();
    }
    // Measured in the font in force at that position, because the hanging indent has to match the
    // marker as it is drawn there.
    double markerWidth(int position) {
        return QFontMetricsF(editor()->fontAtIndex(position)).horizontalAdvance(kMarker);
    }
};

TEST_F(Lists, TheCommandPutsAMarkerInFrontAndIndentsWrappedLinesUnderTheText) {
    load("first\nsecond");
    editor()->setSelectedRange({3, 0});
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), kMarker + "first\nsecond");
    // The caret keeps its place between the same letters: 3 plus the two units of the marker is 5.
    EXPECT_EQ(editor()->selectedRange(), (RTERange{5, 0}));
    const double step = editor()->defaultIndentationSize;
    const QTextBlockFormat format = blockAt(0);
    // The first line starts at left margin plus text indent, exactly one step in. The left margin
    // alone is wider by the marker's width, so the text indent is negative and wrapped lines begin
    // where the item's text does.
    EXPECT_DOUBLE_EQ(format.leftMargin() + format.textIndent(), step);
    EXPECT_NEAR(format.leftMargin(), step + markerWidth(0), 0.01);
    EXPECT_TRUE(editor()->isInBulletedList());
}

TEST_F(Lists, OnAnEmptyLineTheCaretGoesAfterTheNewMarker) {
    load("a\n");
    editor()->setSelectedRange({2, 0});
    editor()->userSelectedBullet();
    EXPECT_EQ(text(), "a\n" + kMarker);
    // The empty second line starts at 2, so after its new marker the caret is at 4.
    EXPECT_EQ(editor()->selectedRange(), (RTERange{4, 0}));
}

TEST_F(Lists, ASelectionFollowsItsFirstParagraph) {
    load("one\ntwo\nthree");
    editor()->setSelectedRange({0, 0});
    editor()->userSelectedBullet();
    editor()->setSelectedRange({editor()->textLength(), 0});
    editor()->userSelectedBullet();
    // With a marker before "one", the middle paragraph starts at 6. It gets an indent but no
    // marker, so the three paragraphs enter the command in mixed states.
    editor()->setSelectedRange({6, 0});
    editor()->userSelectedIncreaseIndent();
    ASSERT_EQ(text(), kMarker + "one\ntwo\n" + kMarker + "three");
    const std::int64_t length = editor()->textLength();
    // The length is 17 here, so the range is {2, 13}: from after the first marker into "three".
    // The first paragraph is an item, so the command takes the list off all three instead of
    // adding a marker to the middle one.
    editor()->setSelectedRange({2, length - 4});
    editor()->userSelectedBullet();
    EXPECT_EQ(text(), "one\ntwo\nthree");
    // Both markers are gone, 4 units in all, leaving a text of 13. The start goes from 2 to 0 and
    // the range now covers the whole text.
    EXPECT_EQ(editor()->selectedRange(), (RTERange{0, length - 4}));
    // These are the starts of the three paragraphs. The middle one loses its indent too, although
    // it had no marker to remove.
    for (int p : {0, 4, 8})
        EXPECT_EQ(blockAt(p).leftMargin(), 0) << p;
}

TEST_F(Lists, ReturnContinuesTheListAndReturnOnAnEmptyItemEndsIt) {
    load("x");
    editor()->setSelectedRange({1, 0});
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_Return);
    EXPECT_EQ(text(), kMarker + "x\n" + kMarker);
    // The text is "•␣x", a break at 3 and a marker at 4 and 5, so position 5 lies in the new item.
    EXPECT_GT(blockAt(5).leftMargin(), 0);
    press(Qt::Key_Return);
    EXPECT_EQ(text(), kMarker + "x\n");
    // The second Return adds no line. It takes the empty item's marker away and leaves the caret
    // at the start of that same line, with both the margin and the hanging indent back to zero.
    EXPECT_EQ(editor()->selectedRange(), (RTERange{4, 0}));
    EXPECT_EQ(blockAt(4).leftMargin(), 0);
    EXPECT_EQ(blockAt(4).textIndent(), 0);
}

TEST_F(Lists, BackspaceAfterAMarkerRemovesItWholeAndUnindents) {
    load("a\nb");
    editor()->setSelectedRange({3, 0});
    editor()->userSelectedBullet();
    ASSERT_EQ(text(), "a\n" + kMarker + "b");
    // The marker takes up 2 and 3, so 4 is the place right after it. One Backspace there removes
    // both units, not just the no-break space, and the caret lands at 2.
    editor()->setSelectedRange({4, 0});
    press(Qt::Key_Backspace);
    EXPECT_EQ(text(), "a\nb");
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
    EXPECT_EQ(blockAt(2).leftMargin(), 0);
}

TEST_F(Lists, ATypedOrPastedBulletStays) {
    load("");
    // A bullet without the no-break space after it is not the marker, so the list upkeep must
    // leave it as ordinary text.
    typeText(QStringLiteral("•"));
    EXPECT_EQ(text(), QStringLiteral("•"));
    QGuiApplication::clipboard()->setText(QStringLiteral("list •"));
    editor()->paste();
    EXPECT_EQ(text(), QStringLiteral("•list •"));
}

TEST_F(Lists, OnlyAnEmptyItemEndsTheListNotAParagraphEndingInAMarker) {
    // Emptying an item after a paragraph that merely ends with a marker deletes nothing else.
    load("x" + kMarker + "\n" + kMarker + "a");
    editor()->setSelectedRange({editor()->textLength(), 0});
    // Deletes the "a" and leaves an empty item. What stands before the caret is then marker,
    // break, marker, and neither marker may go with the letter.
    press(Qt::Key_Backspace);
    EXPECT_EQ(text(), "x" + kMarker + "\n" + kMarker);
}

TEST_F(Lists, TheCaretStaysOutOfTheMarker) {
    load("ab\n" + kMarker + "cd");
    // The start of the second paragraph: its marker takes up 3 and 4, "c" is at 5 and the text
    // ends at 7. Which side of the marker the caret goes to depends on where it came from, so each
    // move below starts from the place the one before left it.
    const int s = 3;
    // Coming from later onto the middle of the marker: the end of the previous paragraph.
    editor()->setSelectedRange({s + 4, 0});
    editor()->setSelectedRange({s + 1, 0});
    EXPECT_EQ(editor()->selectedRange(), (RTERange{s - 1, 0}));
    // Right from the previous paragraph's end onto the start: after the marker.
    press(Qt::Key_Right);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{s + 2, 0}));
    // Left from after the marker: the previous paragraph's end.
    press(Qt::Key_Left);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{s - 1, 0}));
    // In the first paragraph of the text the caret stays after the marker.
    load(kMarker + "cd");
    // The caret first goes to 3, so that the move to 1 comes from later in the text. With no
    // earlier paragraph to go back to, it settles at 2.
    editor()->setSelectedRange({3, 0});
    editor()->setSelectedRange({1, 0});
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
    press(Qt::Key_Left);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
}

TEST_F(Lists, ANewItemTakesTheTypingAttributesOfTheCaret) {
    editor()->setMaxLength(100);
    press(Qt::Key_B, Qt::ControlModifier);
    typeText(QStringLiteral("Bold"));
    press(Qt::Key_Return);
    // Bold turned off on the empty line stays off in the item made there.
    press(Qt::Key_B, Qt::ControlModifier);
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    typeText(QStringLiteral("x"));
    ASSERT_EQ(text(), "Bold\n" + kMarker + "x");
    EXPECT_GE(editor()->fontAtIndex(0).weight(), QFont::DemiBold);
    // Positions 5 and 6 are the marker and 7 is the "x", so the marker must take the caret's
    // attributes as well as the text typed after it.
    for (int p : {5, 6, 7})
        EXPECT_LT(editor()->fontAtIndex(p).weight(), QFont::DemiBold) << p;
    // And the item Return continues keeps it.
    press(Qt::Key_Return);
    typeText(QStringLiteral("y"));
    ASSERT_EQ(text(), "Bold\n" + kMarker + "x\n" + kMarker + "y");
    EXPECT_LT(editor()->fontAtIndex(text().size() - 1).weight(), QFont::DemiBold);
}

TEST_F(Lists, ARangeNeverStartsOrEndsInsideAMarker) {
    // "ab\n•␣item\n•␣two": markers at 3 and 10.
    load("ab\n" + kMarker + "item\n" + kMarker + "two");
    const std::int64_t s = 3;
    // Stands for no previous selection: a location far beyond the text, halved so that adding a
    // length to it cannot overflow.
    const RTERange none{std::numeric_limits<std::int64_t>::max() / 2, 0};
    struct Case {
        const char* what;
        RTERange previous, current;
        bool click;
        RTERange expected;
    };
    // Ranges are location and length. For example {5, 6} ends at 11, inside the second marker (10
    // and 11): reached from an end at 10 it grows to {5, 7}, reached from 12 it shrinks to {5, 5}.
    // A click has no direction, so a start inside a marker moves back to take it whole and an end
    // inside one stops before it.
    const Case cases[] = {
        {"click from inside the marker takes it whole", none, {s + 1, 3}, true, {s, 4}},
        {"click from its start keeps the range", none, {s, 4}, true, {s, 4}},
        {"a key moving the start back takes the marker", {s + 2, 2}, {s + 1, 3}, false, {s, 4}},
        {"a key moving the start on passes it", {s, 4}, {s + 1, 3}, false, {s + 2, 2}},
        {"a key from before the marker onto its middle", {s, 0}, {s, 1}, false, {s, 2}},
        {"an end moved on into the next marker passes it", {5, 5}, {5, 6}, false, {5, 7}},
        {"an end moved back into the next marker stops before it", {5, 7}, {5, 6}, false, {5, 5}},
        {"a click ending inside the next marker stops before it", none, {5, 6}, true, {5, 5}},
        {"a range elsewhere is kept", none, {0, 2}, true, {0, 2}},
    };
    for (const Case& c : cases) {
        // The method is called directly here, not through a selection change, so the remembered
        // caret position is set by hand to agree with the case's previous range.
        editor()->previousCursorPosition =
            std::uint64_t(c.previous.location == none.location ? 0 : c.previous.location);
        // The start of the paragraph in which the current range begins, not the one in which it
        // ends.
        const std::int64_t start =
            editor()->document()->findBlock(int(c.current.location)).position();
        EXPECT_EQ(
            editor()->adjustSelectedRangeForBulletsWithStart(start, c.previous, c.current, c.click),
            c.expected)
            << c.what;
    }
    // Through the editor: code (or the mouse) selecting from inside a marker, and Shift+Right
    // extending over the next line's marker.
    editor()->setSelectedRange({s + 1, 3});
    EXPECT_EQ(editor()->selectedRange(), (RTERange{s, 4}));
    // From the end of the "item" line the first Shift+Right takes the break and ends at 10. The
    // second would end at 11, inside the marker, and goes on to 12, which gives length 3. Going
    // back, the end skips from 12 to 10 in the same way.
    editor()->setSelectedRange({9, 0});
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{9, 3}));
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{9, 4}));
    press(Qt::Key_Left, Qt::ShiftModifier);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{9, 1}));
    // Shift+Left from after a marker into it takes the marker whole.
    editor()->setSelectedRange({s + 4, 0});
    // From 7 the first two presses reach 6 and 5, the place after the marker. The third would stop
    // at 4 and goes on to 3 instead.
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{s, 4}));
}

TEST_F(Lists, TabIndentsAnEmptyLastItemAndOtherwiseInsertsATab) {
    load("a");
    editor()->setSelectedRange({1, 0});
    editor()->userSelectedBullet();
    press(Qt::Key_Return);
    // The caret is in the empty last item, and the text's length is a position in that paragraph.
    // Tab must add one step to this margin and no character to the text.
    const double before = blockAt(text().size()).leftMargin();
    press(Qt::Key_Tab);
    EXPECT_EQ(text(), kMarker + "a\n" + kMarker);
    EXPECT_NEAR(blockAt(text().size()).leftMargin(), before + editor()->defaultIndentationSize,
                0.01);
    // The item is empty here too, but a paragraph follows it, so Tab types a tab after the marker.
    load(kMarker + "\n" + "more");
    editor()->setSelectedRange({2, 0});
    press(Qt::Key_Tab);
    EXPECT_EQ(text(), kMarker + "\t\nmore");
}

TEST_F(Lists, CtrlShiftNLeavesAListAndIsAnOrdinaryKeyElsewhere) {
    load("a");
    editor()->setSelectedRange({1, 0});
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), "a");
    // Makes the paragraph an item, so that the same key now has a marker to take away. The text
    // ends as "a" both times, by two different ways.
    editor()->userSelectedBullet();
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), "a");
}

} // namespace
} // namespace qx::test
