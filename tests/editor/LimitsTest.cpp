// The length and picture limits: typing counts non-blank characters, paste counts all, the
// result counts (not the text replaced); refusals beep and show one alert; a refused edit
// changes nothing.
#include "EditorFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>

namespace qx::test {
namespace {

class Limits : public EditorFixture {
protected:
    // Loads a body of that many letters "a" and puts the caret at its end. The limit is set first
    // and does not shorten the loaded text, so a note may start out longer than its limit.
    void fill(int nonBlank, std::int64_t limit = 2000) {
        editor()->setMaxLength(limit);
        const std::string body = R"({"version":"101","content":[{"type":0,"text":")" +
                                 std::string(nonBlank, 'a') + R"("}]})";
        editor()->loadBody(body, RTEBodyFlavour::Plain);
        editor()->setSelectedRange({editor()->textLength(), 0});
    }
    void pasteText(const QString& t) {
        QGuiApplication::clipboard()->setText(t);
        editor()->paste();
    }
};

TEST_F(Limits, TypingStopsAtTheLimitButBlanksStillGoIn) {
    fill(1990);
    typeText(QStringLiteral("bbbbbbbbbb"));
    EXPECT_EQ(editor()->nonBlankLength(), 2000);
    EXPECT_EQ(beeps(), 0);
    typeText(QStringLiteral("c"));
    EXPECT_EQ(editor()->nonBlankLength(), 2000);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(alertText(), QStringLiteral("最多输入2000字"));
    EXPECT_EQ(alerts().front()->parentWidget(), homeWindow());
    dismissAlert();
    // Blanks are free when typed: two spaces and a Return take the text length from 2000 to 2003,
    // while the non-blank count stays at 2000 and no second beep follows.
    typeText(QStringLiteral("  "));
    press(Qt::Key_Return);
    EXPECT_EQ(editor()->textLength(), 2003);
    EXPECT_EQ(beeps(), 1);
}

TEST_F(Limits, PasteCountsBlanksWhileTypingTheSameCharactersDoesNot) {
    fill(1998);
    // Pasted, the three characters all count, and 1998 + 3 is over 2000, so none of them goes in.
    // Typed, only "a" and "b" count, which gives exactly 2000 and a text length of 2001.
    pasteText(QStringLiteral("a b"));
    EXPECT_EQ(editor()->textLength(), 1998);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(alertText(), QStringLiteral("最多输入2000字"));
    dismissAlert();
    typeText(QStringLiteral("a b"));
    EXPECT_EQ(editor()->textLength(), 2001);
    EXPECT_EQ(beeps(), 1);
}

TEST_F(Limits, ReplacingTextAtTheLimitCountsTheResult) {
    fill(2000);
    // The five selected letters leave as one comes in: 2000 - 5 + 1 = 1996. The paste after that
    // swaps three for three and keeps 1996.
    editor()->setSelectedRange({0, 5});
    typeText(QStringLiteral("x"));
    EXPECT_EQ(editor()->nonBlankLength(), 1996);
    editor()->setSelectedRange({0, 3});
    pasteText(QStringLiteral("xyz"));
    EXPECT_EQ(editor()->nonBlankLength(), 1996);
    EXPECT_EQ(beeps(), 0);
}

TEST_F(Limits, AnEmojiCountsTwoAndACommitThatWouldPassIsRefusedWhole) {
    fill(1998);
    // An emoji outside the basic plane is two UTF-16 units, so the first fills 1998 up to 2000 and
    // the second would make 2002.
    typeText(QStringLiteral("😀"));
    EXPECT_EQ(editor()->nonBlankLength(), 2000);
    typeText(QStringLiteral("😀"));
    EXPECT_EQ(editor()->nonBlankLength(), 2000);
    EXPECT_EQ(beeps(), 1);
    dismissAlert();
    fill(1999);
    // One of the three characters would still fit, but a commit is taken or refused as a whole, so
    // the count stays at 1999.
    commitText(QStringLiteral("中文字"));
    EXPECT_EQ(editor()->nonBlankLength(), 1999);
    EXPECT_EQ(beeps(), 2);
    commitText(QStringLiteral("中"));
    EXPECT_EQ(editor()->nonBlankLength(), 2000);
}

TEST_F(Limits, WithoutLimitsSetEveryPasteAndTypedCharacterIsRefused) {
    // A limit of 0 means no room at all, not an unlimited length. Typed blanks still go in, as
    // they do at any other limit.
    editor()->setMaxLength(0);
    typeText(QStringLiteral("a"));
    pasteText(QStringLiteral("b"));
    EXPECT_EQ(text(), "");
    EXPECT_EQ(beeps(), 2);
    typeText(QStringLiteral(" "));
    EXPECT_EQ(text(), " ");
}

TEST_F(Limits, APictureAtThePictureLimitShowsOneAlertAtATime) {
    editor()->setImageCount(9);
    for (int i = 0; i < 9; ++i)
        editor()->insertImageIntoTextView(picture(10, 10, i), false);
    ASSERT_EQ(editor()->pictureCount(), 9);
    auto pastePicture = [] { QGuiApplication::clipboard()->setImage(picture(8, 8, 99)); };
    pastePicture();
    editor()->paste();
    EXPECT_EQ(text(), QString(9, QChar(0xFFFC)));
    EXPECT_EQ(alertText(), QStringLiteral("便签中插入图片不能超过9张"));
    EXPECT_EQ(alerts().front()->parentWidget(), homeWindow());
    // The first alert is still open, so this refusal must not put a second box on top of it.
    editor()->paste();
    EXPECT_EQ(alerts().size(), 1u);
    // Closed without its button, the alert still clears the flag.
    alerts().front()->close();
    settle();
    // The flag is static and so outlives this editor. Left set, it would keep the next refusal
    // from showing its alert, which the paste below checks.
    EXPECT_FALSE(RichTextEditor::pictureAlertShown());
    editor()->paste();
    EXPECT_EQ(alerts().size(), 1u);
    dismissAlert();
}

TEST_F(Limits, TextPastesAtThePictureLimitAreHeldToTheLengthLimitOnly) {
    editor()->setImageCount(2);
    // Three pastes of four letters make 12, and the two pictures bring that to 14, so the limit is
    // met exactly and the later "x" would make 15.
    editor()->setMaxLength(14); // the two pictures count too
    for (int i = 0; i < 2; ++i)
        editor()->insertImageIntoTextView(picture(10, 10, i), false);
    editor()->setSelectedRange({0, 0});
    pasteText(QStringLiteral("text"));
    editor()->pasteAsPlainText();
    editor()->pasteAsRichText();
    EXPECT_EQ(text(), QStringLiteral("texttexttext\uFFFC\uFFFC"));
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(RichTextEditor::pictureAlertShown());
    pasteText(QStringLiteral("x"));
    EXPECT_EQ(alertText(), QStringLiteral("最多输入14字"));
    dismissAlert();
}

TEST_F(Limits, ANoteLongerThanItsLimitIsEditedDownAndTypedInUpToItsOwnLength) {
    // The note starts 10000 over the limit. Its own length then takes the limit's place, which is
    // why the alert below names 40000 and not 30000.
    fill(40000, 30000);
    // Typing in replaces what it deletes.
    for (int i = 0; i < 10; ++i)
        press(Qt::Key_Backspace);
    typeText(QStringLiteral("bbbbbbbbbb"));
    EXPECT_EQ(editor()->nonBlankLength(), 40000);
    EXPECT_EQ(beeps(), 0);
    typeText(QStringLiteral("c"));
    EXPECT_EQ(editor()->nonBlankLength(), 40000);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(alertText(), QStringLiteral("最多输入40000字"));
    dismissAlert();
    // Cut down, then typed in again.
    editor()->setSelectedRange({0, 15000});
    // Cutting leaves 40000 - 15000 = 25000, under the screen's limit. "new words" then adds eight,
    // as its blank is not counted.
    editor()->cut();
    EXPECT_EQ(editor()->nonBlankLength(), 25000);
    editor()->setSelectedRange({0, 0});
    typeText(QStringLiteral("new words"));
    EXPECT_EQ(editor()->nonBlankLength(), 25008);
    EXPECT_EQ(beeps(), 1);
    // The next note opened has the screen's limit again.
    fill(29999, 30000);
    // Here "a" fills 29999 up to 30000 and "b" is refused, so the higher limit of the previous
    // note is gone.
    typeText(QStringLiteral("ab"));
    EXPECT_EQ(editor()->nonBlankLength(), 30000);
    EXPECT_EQ(beeps(), 2);
    dismissAlert();
}

TEST_F(Limits, TheFirstKindOnTheClipboardDecides) {
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    picture(20, 10).save(&buffer, "TIFF");
    // QMimeData lists its formats in the order they were set, so the two calls below decide which
    // kind comes first. The clipboard takes ownership of the object, which is why it is not
    // deleted here.
    auto* pictureFirst = new QMimeData;
    pictureFirst->setData("image/tiff", tiff);
    pictureFirst->setData("text/plain", "words");
    QGuiApplication::clipboard()->setMimeData(pictureFirst);
    editor()->paste();
    EXPECT_EQ(text(), QString(QChar(0xFFFC)));
    auto* textFirst = new QMimeData;
    textFirst->setData("text/plain", "words");
    textFirst->setData("image/tiff", tiff);
    QGuiApplication::clipboard()->setMimeData(textFirst);
    // With the caret at the start, the words must land before the picture pasted earlier.
    editor()->setSelectedRange({0, 0});
    editor()->paste();
    EXPECT_EQ(text(), QStringLiteral("words\uFFFC"));
}

TEST_F(Limits, RichPasteTakesOnlyOurOwnCopyWhenSoSet) {
    editor()->allowsRichTextPasteOnlyFromThisClass = true;
    editor()->userSelectedTextColor(QColor("#FF0000"));
    typeText(QStringLiteral("red"));
    editor()->setSelectedRange({0, 3});
    editor()->copy();
    ASSERT_TRUE(
        QGuiApplication::clipboard()->mimeData()->hasFormat(RichTextEditor::pasteboardDataType()));
    editor()->setSelectedRange({3, 0});
    // Our own format brings the colour along, so the pasted "red" joins the first in a single
    // entry.
    editor()->pasteAsRichText();
    EXPECT_EQ(text(), "redred");
    EXPECT_NE(body().find(R"("text":"redred")"), std::string::npos);
    // Setting plain text replaces the clipboard and with it our own format. The paste still goes
    // in, but in the editor's font and in black, although the caret stands behind red text.
    QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
    editor()->pasteAsRichText();
    EXPECT_EQ(text(), "redredplain");
    EXPECT_NE(body().find(R"("text":"plain","font_size":16,"bold":0,"color":"#000000")"),
              std::string::npos);
}

} // namespace
} // namespace qx::test
