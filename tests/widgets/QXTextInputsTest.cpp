#include "widgets/QXTextField.h"
#include "widgets/QXTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct LimitCase {
    const char* name;
    QString start;
    int selectFrom, selectLength; // caret at selectFrom when selectLength is 0
    QString input;
    QString expected;
};

class LimitTest : public testing::TestWithParam<LimitCase> {};

// Each case types or pastes into a field limited to 4 UTF-16 units.
TEST_P(LimitTest, PasteFollowsTheLimit) {
    const auto& c = GetParam();
    QXTextField field;
    field.setMaxCharacterCount(4);
    field.setText(c.start);
    if (c.selectLength > 0)
        field.setSelection(c.selectFrom, c.selectLength);
    else
        field.setCursorPosition(c.selectFrom);
    QApplication::clipboard()->setText(c.input);
    QTest::keySequence(&field, QKeySequence::Paste);
    EXPECT_EQ(field.text(), c.expected) << c.name;
}

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitTest,
    testing::Values(
        // The fitting part of an overflowing insertion goes to the end, wherever the caret is.
        LimitCase{"paste at start", "ab", 0, 0, "wxyz", "abwx"},
        LimitCase{"replace fits", "ab", 0, 1, "xyz", "xyzb"},
        LimitCase{"replace too long is refused", "ab", 0, 1, "wxyz", "ab"},
        LimitCase{"full field", "abcd", 4, 0, "x", "abcd"},
        LimitCase{"fits exactly", "a", 1, 0, "bcd", "abcd"},
        // A cut never splits a surrogate pair: 3 units free, the emoji pair would be units 3-4.
        LimitCase{"surrogate pair kept whole", "a", 1, 0, "bc" + kEmoji, "abc"},
        LimitCase{"surrogate pair fits", "ab", 2, 0, kEmoji + "x", "ab" + kEmoji}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(QXTextFieldTest, TypingIntoAFullFieldChangesNothing) {
    QXTextField field;
    field.setMaxCharacterCount(4);
    QTest::keyClicks(&field, "abcdef");
    EXPECT_EQ(field.text(), "abcd");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "abc");
}

// Ctrl+Z takes back the typing; Ctrl+Y brings it back, as Ctrl+Shift+Z does.
TEST(QXTextFieldTest, CtrlYRedoesWhatCtrlZUndid) {
    QXTextField field;
    QTest::keyClicks(&field, "abc");
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text(), QString());
    QTest::keyClick(&field, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "abc");
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.text(), "abc");
}

TEST(QXTextFieldTest, NoLimitUntilOneIsSetAndSettingOneTrimsNothing) {
    QXTextField field;
    QTest::keyClicks(&field, "abcdef");
    EXPECT_EQ(field.text(), "abcdef");
    field.setMaxCharacterCount(2);
    EXPECT_EQ(field.text(), "abcdef");
    QTest::keyClick(&field, Qt::Key_Backspace); // deleting is always possible
    EXPECT_EQ(field.text(), "abcde");
}

// Chinese arrives through the input method: its committed text obeys the limit too.
TEST(QXTextFieldTest, InputMethodCommitFollowsTheLimit) {
    QXTextField field;
    field.setMaxCharacterCount(4);
    field.setText("ab");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("一二三"));
    QApplication::sendEvent(&field, &commit);
    EXPECT_EQ(field.text(), QString::fromUtf8("ab一二"));
    QInputMethodEvent more;
    more.setCommitString(QString::fromUtf8("四"));
    QApplication::sendEvent(&field, &more);
    EXPECT_EQ(field.text(), QString::fromUtf8("ab一二"));
}

TEST(QXTextFieldTest, PrefixWithinUnits) {
    EXPECT_EQ(qxPrefixWithinUtf16Units("abc", 2), "ab");
    EXPECT_EQ(qxPrefixWithinUtf16Units("a" + kEmoji, 2), "a");
    EXPECT_EQ(qxPrefixWithinUtf16Units("a" + kEmoji, 3), "a" + kEmoji);
    EXPECT_EQ(qxPrefixWithinUtf16Units(kEmoji, 0), "");
}

TEST(QXTextFiledCenterCellTest, InsetFromTheFontMetrics) {
    QFont font;
    font.setPixelSize(15);
    QFontMetricsF m(font);
    QRect frame(20, 20, 200, 50);
    int inset = int(std::floor(25 - (m.ascent() - m.descent())) + 3);
    EXPECT_EQ(QXTextFiledCenterCell::adjustedFrameToVerticallyCenterText(frame, font),
              QRect(20, 20 + inset, 200, 50 - 2 * inset));
}

// The placeholder is drawn only while the view is empty: grey pixels appear and go.
TEST(QXTextViewTest, PlaceholderWhileEmpty) {
    QXTextView view;
    view.resize(200, 80);
    view.setPlaceholder("写点什么");
    auto greyPixels = [&] {
        QImage image = view.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != QColor(Qt::white) &&
                    image.pixelColor(x, y).red() > 100)
                    ++count;
        return count;
    };
    int withPlaceholder = greyPixels();
    EXPECT_GT(withPlaceholder, 20);
    view.setPlainText("x");
    EXPECT_LT(greyPixels(), withPlaceholder);
    view.clear();
    EXPECT_EQ(greyPixels(), withPlaceholder);
}

} // namespace
