// Pictures: pasted and dropped pictures enter at the end of the text with a key made once; the
// save stores and uploads them off the main thread and never re-encodes; missing pictures are
// fetched into their place; a store that fails loses nothing.
#include "EditorFixture.h"

#include "screens/notes/editor/RTEPictureStore.h"

#include "cloudstore/QXCloudTools.h"
#include "model/QXFileManager.h"
#include "model/ui/QXImage.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace qx::test {
namespace {

// Encodes in memory. The buffer writes into the byte array it is given, so the array is declared
// first and outlives it.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Pictures enter through the clipboard or a drop, as a user would bring them in, and the results
// are read from the editor, the local files and the test store. The store's faults and the clock
// belong to the fixture and are shared by the helpers.
class Pictures : public EditorFixture {
protected:
    void pasteBytes(const QString& type, const QByteArray& bytes) {
        // The clipboard takes ownership of the mime data, so it is allocated here and never
        // deleted by the test.
        auto* mime = new QMimeData;
        mime->setData(type, bytes);
        QGuiApplication::clipboard()->setMimeData(mime);
        editor()->paste();
    }
    void dropFiles(const std::vector<std::string>& paths, QPoint at = {10, 10}) {
        // A drop event only points to its mime data, so this object has to stay alive until the
        // drop has been delivered.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p));
        mime.setUrls(urls);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        deliverDrop(editor(), &drop);
    }
    std::string pictureFile(const std::string& name, const QImage& image) {
        const std::string path = home.file(name);
        // Written as PNG whatever the name's ending says.
        image.save(QString::fromStdString(path), "PNG");
        return path;
    }
    // The size the n-th picture is laid out at.
    QSizeF shownSize(int n) {
        // Each picture is one U+FFFC character in the text. The count goes up only at such
        // characters, so n counts pictures from 0, and if there are too few the result is an
        // invalid size that equals no real one.
        const QString all = text();
        int seen = 0;
        for (int i = 0; i < all.size(); ++i)
            if (all[i] == QChar(0xFFFC) && seen++ == n) return editor()->shownPictureSize(i);
        return {};
    }
    // Each look at the condition first moves the test clock on by half a second, so work that
    // waits on that clock gets its turn without the test waiting in real time.
    bool pumpWithClock(const std::function<bool()>& done) {
        return pumpUntil([&] {
            clock->advance(std::chrono::milliseconds(500));
            return done();
        });
    }
    // Every request of the method answered with the status (and body) until cleared.
    void failEvery(const std::string& method, int status, const std::string& code,
                   const std::string& body = {}, const std::string& type = "application/xml") {
        server::StoreFault fault;
        fault.method = method;
        fault.status = status;
        // An empty code leaves the error code unset, which lets the same helper make a successful
        // answer with a body of its own.
        if (!code.empty()) fault.errorCode = code;
        fault.body = body;
        fault.contentType = type;
        fault.count = -1;
        store->injectFault(fault);
    }
    std::string keyOf(const QImage& image) {
        // The key comes from the compressed bytes, not from the pixels or a file name, so the
        // quality of 0.5 must be the one used for entering pictures. The paste test compares the
        // two. Compression has to succeed, as its result is used unchecked.
        return QXFileManager::objectKeyForData(*QXImage::compressedImageDataWithImg(image, 0.5));
    }
};

TEST_F(Pictures, PastedPngAndTiffAndADroppedFileAreAppendedScaledToTheEditorsWidth) {
    typeText(QStringLiteral("text"));
    // The caret is put inside the word to show that it has no say: all three pictures go to the
    // end of the text.
    editor()->setSelectedRange({1, 0});
    const QImage wide = picture(1200, 600, 1);
    // Fitted to the text's width (the thin scroller takes none of it).
    const double limit = editor()->pictureWidthLimit();
    pasteBytes("image/png", encoded(wide, "PNG"));
    pasteBytes("image/tiff", encoded(picture(100, 50, 2), "TIFF"));
    dropFiles({pictureFile("drop.png", picture(300, 200, 3))});
    EXPECT_EQ(text(), QStringLiteral("text\uFFFC\uFFFC\uFFFC"));
    const auto keys = editor()->pictureKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_DOUBLE_EQ(shownSize(0).width(), limit);
    // The height shrinks by the same factor as the width, so 1200 by 600 becomes half as high as
    // the limit is wide. The other two pictures are narrower than the limit and are not enlarged.
    EXPECT_NEAR(shownSize(0).height(), 600 * limit / 1200, 0.01);
    EXPECT_EQ(shownSize(1), QSizeF(100, 50));
    EXPECT_EQ(shownSize(2), QSizeF(300, 200));
    for (const auto& key : keys) {
        EXPECT_TRUE(QXFileManager::isValidObjectKey(key));
        EXPECT_TRUE(std::filesystem::exists(localFile(key))) << key;
    }
    EXPECT_EQ(keys[0], keyOf(wide));
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Pictures, ASaveUploadsOnceAndASecondSaveKeepsTheKeyAndSendsNoPut) {
    pasteBytes("image/png", encoded(picture(640, 480, 4), "PNG"));
    const std::string key = editor()->pictureKeys().at(0);
    // The file's bytes are read before the save and compared with the stored object, which shows
    // that the upload sends the file as it is and does not encode the picture again.
    std::ifstream in(localFile(key), std::ios::binary);
    const std::string fileBytes((std::istreambuf_iterator<char>(in)), {});
    const std::string first = saveAndWait();
    EXPECT_EQ(store->objectBody(server::kPictureBucket, key), fileBytes);
    EXPECT_EQ(storeRequests("PUT"), 1);
    const std::string second = saveAndWait();
    // Equal bodies mean the key did not change, and a PUT count still at 1 means the second save
    // knew that the picture was already uploaded.
    EXPECT_EQ(second, first);
    EXPECT_EQ(storeRequests("PUT"), 1);
    // Read back from the body, the picture keeps its key and stays uploaded.
    editor()->loadBody(second, RTEBodyFlavour::Styled);
    EXPECT_EQ(saveAndWait(), first);
    EXPECT_EQ(editor()->pictureKeys(), std::vector<std::string>{key});
    EXPECT_EQ(storeRequests("PUT"), 1);
}

TEST_F(Pictures, AFailedUploadIsTriedAgainAtTheNextSave) {
    pasteBytes("image/png", encoded(picture(64, 64, 5), "PNG"));
    const std::string key = editor()->pictureKeys().at(0);
    failEvery("PUT", 403, "AccessDenied");
    // The result starts as true, so the check for false passes only if the callback really
    // reported the failure.
    bool done = false, stored = true;
    editor()->saveBody(RTEBodyFlavour::Styled, [&](bool ok) {
        done = true;
        stored = ok;
    });
    ASSERT_TRUE(pumpWithClock([&] { return done; }));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(store->objectBody(server::kPictureBucket, key).has_value());
    // With the fault gone, an ordinary save is enough. The picture was not marked as uploaded by
    // the failed attempt, so it is sent now.
    store->clearFaults();
    saveAndWait();
    EXPECT_TRUE(store->objectBody(server::kPictureBucket, key).has_value());
}

TEST_F(Pictures, AKeyMissingLocallyIsDownloadedIntoItsPlace) {
    pasteBytes("image/png", encoded(picture(200, 100, 6), "PNG"));
    const std::string key = editor()->pictureKeys().at(0);
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a","font_size":16,"bold":0,"color":"#000000"},{"type":1,"filepath":")" +
        key + R"("},{"type":0,"text":"b","font_size":16,"bold":0,"color":"#000000"}]})";
    // The save comes before the removal, because it puts the picture into the store. Afterwards
    // the store holds the only copy, and loading the body has to fetch it.
    saveAndWait();
    std::filesystem::remove(localFile(key));
    editor()->loadBody(body, RTEBodyFlavour::Styled);
    // The picture's character is there before the download has ended, so the later arrival changes
    // what is drawn and not the text or its positions.
    EXPECT_EQ(text(), QStringLiteral("a\uFFFCb"));
    ASSERT_TRUE(waitForTransfers());
    EXPECT_TRUE(std::filesystem::exists(localFile(key)));
    // In its place, not at the end; the body is unchanged and nothing is undoable.
    EXPECT_EQ(text(), QStringLiteral("a\uFFFCb"));
    EXPECT_EQ(body, editor()->saveBody(RTEBodyFlavour::Styled));
    // Neither the load nor the arriving picture may leave an undo step, or this key would take the
    // picture or the text away.
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("a\uFFFCb"));
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Pictures, ALateDownloadNeverLandsInAnotherNote) {
    pasteBytes("image/png", encoded(picture(50, 50, 7), "PNG"));
    const std::string key = editor()->pictureKeys().at(0);
    saveAndWait();
    std::filesystem::remove(localFile(key));
    editor()->loadBody(R"({"version":"101","content":[{"type":1,"filepath":")" + key + R"("}]})",
                       RTEBodyFlavour::Plain);
    const std::string other = R"({"version":"101","content":[{"type":0,"text":"other"}]})";
    // The second note replaces the first before the test waits for transfers, so the download
    // started for the first one ends while another text is shown. The file is still kept locally,
    // but the open note's body stays as it was.
    editor()->loadBody(other, RTEBodyFlavour::Plain);
    ASSERT_TRUE(waitForTransfers());
    EXPECT_EQ(editor()->saveBody(RTEBodyFlavour::Plain), other);
    EXPECT_TRUE(std::filesystem::exists(localFile(key)));
}

TEST_F(Pictures, WithTheStoreFailingAPlaceholderShowsAndTheSaveKeepsTheEntry) {
    const std::string key = keyOf(picture(30, 30, 8));
    // The store is reachable and answers that it has no such object. The entry must still survive
    // a load and a save unchanged, or the note would lose its reference to the picture.
    failEvery("GET", 404, "NoSuchKey");
    const std::string body =
        R"({"version":"101","content":[{"type":1,"filepath":")" + key + R"("}]})";
    editor()->loadBody(body, RTEBodyFlavour::Plain);
    ASSERT_TRUE(pumpWithClock([] { return RTEPictureStore::shared().pendingTransfers() == 0; }));
    EXPECT_EQ(text(), QStringLiteral("\uFFFC"));
    EXPECT_FALSE(std::filesystem::exists(localFile(key)));
    EXPECT_EQ(editor()->saveBody(RTEBodyFlavour::Plain), body);
    // The placeholder is drawn, not an empty space.
    QImage shown(editor()->viewport()->size(), QImage::Format_ARGB32);
    editor()->viewport()->render(&shown);
    EXPECT_NE(shown.pixel(60, 60), QColor(Qt::white).rgb());
}

TEST_F(Pictures, AStoreAnsweringOtherBytesUnderAKeyIsNotBelieved) {
    const QImage image = picture(30, 30, 9);
    const std::string key = keyOf(image);
    // The answer is a success with a readable PNG of the same size, so neither the status nor the
    // decoding gives it away. Only the comparison of the bytes with the key can, and nothing may
    // be stored under that key.
    failEvery("GET", 200, {}, encoded(picture(30, 30, 10), "PNG").toStdString(), "image/png");
    editor()->loadBody(R"({"version":"101","content":[{"type":1,"filepath":")" + key + R"("}]})",
                       RTEBodyFlavour::Plain);
    ASSERT_TRUE(pumpWithClock([] { return RTEPictureStore::shared().pendingTransfers() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(localFile(key)));
}

TEST_F(Pictures, SeveralDroppedFilesEnterTogetherOrNotAtAll) {
    // With room for 4, the first drop of 3 fits. The second would make 6, so none of its files
    // enter, not even the one there is still room for.
    editor()->setImageCount(4);
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(pictureFile("f" + std::to_string(i) + ".png", picture(40, 40, 20 + i)));
    dropFiles(files);
    EXPECT_EQ(editor()->pictureCount(), 3);
    dropFiles(files);
    EXPECT_EQ(editor()->pictureCount(), 3);
    EXPECT_EQ(alertText(), QStringLiteral("便签中插入图片不能超过4张"));
    // The alert's state is asked of the class and not of one editor, so it has to be closed here
    // and must then read as not shown.
    dismissAlert();
    EXPECT_FALSE(RichTextEditor::pictureAlertShown());
}

// Pictures whose edit the screen refuses (pasted or dropped) leave no file of their own behind;
// a file stored before under the same key stays, other notes may show it.
TEST_F(Pictures, ARefusedPictureLeavesNoFileBehind) {
    // Answers false to every change, so the editor has to drop a picture after it has already been
    // prepared for entering.
    struct Refuser : RichTextEditorTextDelegate {
        std::optional<bool> shouldChangeTextInRange(RichTextEditor*, RTERange,
                                                    const QString&) override {
            return false;
        }
    } refuser;
    const QImage fresh = picture(64, 48, 31);
    const QImage dropped = picture(64, 48, 32);
    const QImage kept = picture(64, 48, 33);
    // Stored before the refusal and under the same key the dropped copy will get. Cleaning up
    // after a refused picture must tell a file it made itself from one that was there before.
    ASSERT_TRUE(RTEPictureStore::storeEnteringPicture(kept));
    editor()->setDelegate(&refuser);
    pasteBytes("image/png", encoded(fresh, "PNG"));
    dropFiles({pictureFile("dropped.png", dropped), pictureFile("kept.png", kept)});
    // The delegate is taken off before the local object goes out of scope, and the paste at the
    // end needs an editor that accepts changes.
    editor()->setDelegate(nullptr);
    EXPECT_EQ(editor()->pictureCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(localFile(keyOf(fresh))));
    EXPECT_FALSE(std::filesystem::exists(localFile(keyOf(dropped))));
    EXPECT_TRUE(std::filesystem::exists(localFile(keyOf(kept))));
    // Taken, the same picture is stored.
    pasteBytes("image/png", encoded(fresh, "PNG"));
    EXPECT_EQ(editor()->pictureCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(localFile(keyOf(fresh))));
}

TEST_F(Pictures, HtmlOnTheClipboardIsNeverRead) {
    // A real, readable picture on disk, so a count of zero cannot come from a broken path. The
    // HTML names it both as a file URL and as a bare path.
    const std::string secret = pictureFile("secret.png", picture(20, 20, 30));
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<img src=\"file://%1\"><img src=\"%1\">")
                      .arg(QString::fromStdString(secret)));
    QGuiApplication::clipboard()->setMimeData(mime);
    editor()->paste();
    EXPECT_EQ(editor()->pictureCount(), 0);
    // Setting HTML directly keeps its text but loads none of the pictures it names, in either
    // form.
    editor()->setHtmlString(QStringLiteral("<p>hi<img src=\"file://%1\"><img src=\"%1\"></p>")
                                .arg(QString::fromStdString(secret)));
    EXPECT_EQ(text(), "hi");
    EXPECT_EQ(editor()->pictureCount(), 0);
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST_F(Pictures, WithTheStoreDownAPlaceholderShowsAndTheSaveKeepsTheEntry) {
    const std::string key = keyOf(picture(30, 30, 11));
    // Nothing answers at all here, unlike an error status. The transfer must still come to an end,
    // or the wait for zero pending transfers would never finish.
    store->stop();
    const std::string body =
        R"({"version":"101","content":[{"type":0,"text":"a"},{"type":1,"filepath":")" + key +
        R"("},{"type":0,"text":"b"}]})";
    editor()->loadBody(body, RTEBodyFlavour::Plain);
    ASSERT_TRUE(pumpWithClock([] { return RTEPictureStore::shared().pendingTransfers() == 0; }));
    EXPECT_EQ(text(), QStringLiteral("a\uFFFCb"));
    bool done = false, stored = true;
    EXPECT_EQ(editor()->saveBody(RTEBodyFlavour::Plain,
                                 [&](bool ok) {
                                     done = true;
                                     stored = ok;
                                 }),
              body);
    ASSERT_TRUE(pumpWithClock([&] { return done; }));
    EXPECT_TRUE(stored); // a picture that is only a placeholder is not uploaded
}

// The widest run of pixels near the colour in any row of the image.
int widestRun(const QImage& image, QColor colour) {
    int widest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may be off by less than 40, which allows for JPEG loss: for pure blue,
            // (30, 20, 230) still counts. The test colours lie much further apart than that.
            const bool near = std::abs(c.red() - colour.red()) < 40 &&
                              std::abs(c.green() - colour.green()) < 40 &&
                              std::abs(c.blue() - colour.blue()) < 40;
            // A single pixel of another colour starts the count again, so only an unbroken stretch
            // within one row is measured.
            run = near ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    }
    return widest;
}

// A note loaded while its editor still has its provisional size (at the program's start, before
// the window is laid out) shows its pictures at their own size, fitted to the width, from the
// first paint of the real window; a narrower window fits them again.
TEST_F(Pictures, PicturesLoadedBeforeTheWindowIsLaidOutShowAtTheirSizeFromTheFirstPaint) {
    // One picture small enough to stay as it is, one far wider than the window, and one as tall as
    // the window but narrow, which shows that only the width is fitted.
    const std::vector<std::pair<QColor, QSize>> pictures = {{QColor(0, 0, 255), {48, 48}},
                                                            {QColor(255, 0, 0), {3000, 2000}},
                                                            {QColor(0, 160, 0), {200, 900}}};
    std::string content;
    for (const auto& [colour, size] : pictures) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        // Stored locally before the load, so the pictures are at hand at once and no download can
        // delay or change the first paint.
        const auto key = RTEPictureStore::storeEnteringPicture(image);
        ASSERT_TRUE(key);
        content += (content.empty() ? "" : ",") + std::string(R"({"type":1,"filepath":")") + *key +
                   R"("})";
    }
    const std::string body = R"({"version":"101","content":[)" + content + "]}";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shown = new RichTextEditor(&window);
    shown->setEditorFont(QFont(QApplication::font().family(), 16));
    // The load comes before the editor joins the layout and before the window is shown, so sizes
    // worked out now rest on the provisional width. The order is the point of the test.
    ASSERT_TRUE(shown->loadBody(body, RTEBodyFlavour::Styled));
    layout->addWidget(shown);
    window.resize(700, 900);
    window.show();
    settle();
    const double limit = shown->pictureWidthLimit();
    // Shows that the limit follows the 700 wide window and is no leftover of the provisional size.
    // Without this the checks below could pass against a wrong width.
    ASSERT_GT(limit, 600);
    EXPECT_EQ(shown->shownPictureSize(0), QSizeF(48, 48));
    EXPECT_DOUBLE_EQ(shown->shownPictureSize(1).width(), limit);
    EXPECT_NEAR(shown->shownPictureSize(1).height(), 2000 * limit / 3000, 0.01);
    EXPECT_EQ(shown->shownPictureSize(2), QSizeF(200, 900));
    // The painted result is checked besides the reported sizes, as the two could differ. Runs are
    // counted in image pixels, which match the editor's units at a device pixel ratio of 1.
    const QImage painted = shown->viewport()->grab().toImage();
    // (A JPEG's edge may blur one pixel.)
    EXPECT_NEAR(widestRun(painted, pictures[0].first), 48, 1);
    EXPECT_NEAR(widestRun(painted, pictures[1].first), limit, 1);
    // Narrower: the wide picture fits again; the others keep their size.
    window.resize(400, 900);
    settle();
    const double narrow = shown->pictureWidthLimit();
    EXPECT_LT(narrow, 400);
    EXPECT_DOUBLE_EQ(shown->shownPictureSize(1).width(), narrow);
    EXPECT_EQ(shown->shownPictureSize(2), QSizeF(200, 900));
    EXPECT_NEAR(widestRun(shown->viewport()->grab().toImage(), pictures[1].first), narrow, 1);
}

} // namespace
} // namespace qx::test
