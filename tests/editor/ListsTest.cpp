// Bulleted lists: the command, Return and Backspace upkeep, the caret kept out of the marker,
// Tab in an empty item; a typed or pasted "•" stays.
#include "EditorFixture.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>

namespace qx::test {
namespace {

const QString kMarker = QStringLiteral("•\u00A0");

class Lists : public EditorFixture {
protected:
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
    QTextBlockFormat blockAt(int position) {
        return editor()->document()->findBlock(position).blockFormat();
    }
    double markerWidth(int position) {
        return QFontMetricsF(editor()->fontAtIndex(position)).horizontalAdvance(kMarker);
    }
};

TEST_F(Lists, TheCommandPutsAMarkerInFrontAndIndentsWrappedLinesUnderTheText) {
    load("first\nsecond");
    editor()->setSelectedRange({3, 0});
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), kMarker + "first\nsecond");
    EXPECT_EQ(editor()->selectedRange(), (RTERange{5, 0}));
    const double step = editor()->defaultIndentationSize;
    const QTextBlockFormat format = blockAt(0);
    EXPECT_DOUBLE_EQ(format.leftMargin() + format.textIndent(), step);
    EXPECT_NEAR(format.leftMargin(), step + markerWidth(0), 0.01);
    EXPECT_TRUE(editor()->isInBulletedList());
}

TEST_F(Lists, OnAnEmptyLineTheCaretGoesAfterTheNewMarker) {
    load("a\n");
    editor()->setSelectedRange({2, 0});
    editor()->userSelectedBullet();
    EXPECT_EQ(text(), "a\n" + kMarker);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{4, 0}));
}

TEST_F(Lists, ASelectionFollowsItsFirstParagraph) {
    load("one\ntwo\nthree");
    editor()->setSelectedRange({0, 0});
    editor()->userSelectedBullet();
    editor()->setSelectedRange({editor()->textLength(), 0});
    editor()->userSelectedBullet();
    editor()->setSelectedRange({6, 0});
    editor()->userSelectedIncreaseIndent();
    ASSERT_EQ(text(), kMarker + "one\ntwo\n" + kMarker + "three");
    const std::int64_t length = editor()->textLength();
    editor()->setSelectedRange({2, length - 4});
    editor()->userSelectedBullet();
    EXPECT_EQ(text(), "one\ntwo\nthree");
    EXPECT_EQ(editor()->selectedRange(), (RTERange{0, length - 4}));
    for (int p : {0, 4, 8})
        EXPECT_EQ(blockAt(p).leftMargin(), 0) << p;
}

TEST_F(Lists, ReturnContinuesTheListAndReturnOnAnEmptyItemEndsIt) {
    load("x");
    editor()->setSelectedRange({1, 0});
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_Return);
    EXPECT_EQ(text(), kMarker + "x\n" + kMarker);
    EXPECT_GT(blockAt(5).leftMargin(), 0);
    press(Qt::Key_Return);
    EXPECT_EQ(text(), kMarker + "x\n");
    EXPECT_EQ(editor()->selectedRange(), (RTERange{4, 0}));
    EXPECT_EQ(blockAt(4).leftMargin(), 0);
    EXPECT_EQ(blockAt(4).textIndent(), 0);
}

TEST_F(Lists, BackspaceAfterAMarkerRemovesItWholeAndUnindents) {
    load("a\nb");
    editor()->setSelectedRange({3, 0});
    editor()->userSelectedBullet();
    ASSERT_EQ(text(), "a\n" + kMarker + "b");
    editor()->setSelectedRange({4, 0});
    press(Qt::Key_Backspace);
    EXPECT_EQ(text(), "a\nb");
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
    EXPECT_EQ(blockAt(2).leftMargin(), 0);
}

TEST_F(Lists, ATypedOrPastedBulletStays) {
    load("");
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
    press(Qt::Key_Backspace);
    EXPECT_EQ(text(), "x" + kMarker + "\n" + kMarker);
}

TEST_F(Lists, TheCaretStaysOutOfTheMarker) {
    load("ab\n" + kMarker + "cd");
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
    editor()->setSelectedRange({3, 0});
    editor()->setSelectedRange({1, 0});
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
    press(Qt::Key_Left);
    EXPECT_EQ(editor()->selectedRange(), (RTERange{2, 0}));
}

TEST_F(Lists, TabIndentsAnEmptyLastItemAndOtherwiseInsertsATab) {
    load("a");
    editor()->setSelectedRange({1, 0});
    editor()->userSelectedBullet();
    press(Qt::Key_Return);
    const double before = blockAt(text().size()).leftMargin();
    press(Qt::Key_Tab);
    EXPECT_EQ(text(), kMarker + "a\n" + kMarker);
    EXPECT_NEAR(blockAt(text().size()).leftMargin(), before + editor()->defaultIndentationSize,
                0.01);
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
    editor()->userSelectedBullet();
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), "a");
}

} // namespace
} // namespace qx::test
