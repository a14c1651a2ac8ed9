/*
 * Builds the windows, account and picture store that an editor test needs, and drives the editor
 * by sending it the Qt events a keyboard or an input method would produce. SetUp puts cloud tools
 * into the shared picture store and a beep hook into the editor class; both outlive a single
 * fixture, so TearDown takes them out again once the transfers have been waited for. Key and text
 * helpers send their events synchronously, whereas saves and transfers end later and are awaited
 * by pumping until a condition holds.
 */
#include "EditorFixture.h"

#include "screens/notes/editor/RTEPictureStore.h"

#include "cloudstore/QXCloudTools.h"
#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QtTest/QTest>

namespace qx::test {
namespace {
// Answers homeWindow() and ignores the window switches and the logout. The QPointer turns null
// when the home window is deleted, so a delegate still held after TearDown hands out null and not
// a dangling pointer.
class HomeOnly : public ui::ApplicationDelegate {
public:
    explicit HomeOnly(QWidget* home) : home_(home) {}
    void enterLoginWindowController() override {}
    void enterSyncDataWindowController() override {}
    void enterHomeWindowController() override {}
    QWidget* homeWindow() override { return home_; }
    void logout() override {}

private:
    QPointer<QWidget> home_;
};
} // namespace

void deliverDrop(RichTextEditor* editor, QDropEvent* event) {
    // The using-declaration makes the handler nameable from outside the class. The pointer is then
    // cast to a RichTextEditor member, so it is called on the real editor without treating that
    // object as an Access.
    struct Access : RichTextEditor {
        using RichTextEditor::dropEvent;
    };
    (editor->*static_cast<void (RichTextEditor::*)(QDropEvent*)>(&Access::dropEvent))(event);
}

void EditorFixture::SetUp() {
    AppTestFixture::SetUp();
    QXAccountModel account;
    // localFile() builds its path with this same id, so the two must change together.
    account.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
    store->createPictureBucket();
    RTEPictureStore::shared().setCloudTools(std::make_shared<QXCloudTools>(
        QXCloudSettings{store->virtualHostEndpoint(), server::kPictureBucket,
                        server::kPictureAccessKeyId, server::kPictureAccessKeySecret}));
    home_ = new QWidget;
    home_->setWindowTitle(QStringLiteral("home"));
    home_->resize(800, 600);
    home_->show();
    ui::Application::setDelegate(std::make_shared<HomeOnly>(home_));
    window_ = new QWidget;
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    editor_ = new RichTextEditor(window_);
    layout->addWidget(editor_);
    window_->resize(600, 400);
    window_->show();
    editor_->setEditorFont(QFont(QApplication::font().family(), 16));
    // Tests rely on these starting values, for instance font_size 16 in the expected bodies.
    editor_->setMaxLength(10000);
    editor_->setImageCount(30);
    editor_->setFocus();
    // The hook holds its own share of the counter, so it does not depend on the fixture's
    // lifetime.
    RichTextEditor::setBeepHook([beeps = beeps_] { ++*beeps; });
    settle();
}

void EditorFixture::TearDown() {
    waitForTransfers();
    RichTextEditor::setBeepHook({});
    for (QWidget* w : alerts())
        w->close();
    // The editor is a child of this window and goes with it, which also nulls editor_.
    delete window_;
    delete home_;
    settle();
    RTEPictureStore::shared().setCloudTools(nullptr);
    AppTestFixture::TearDown();
}

void EditorFixture::typeText(const QString& text) {
    // Splitting at graphemes sends an emoji's surrogate pair as one key press, not as two halves.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    for (int end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString one = text.mid(start, end - start);
        start = end;
        // ASCII letters and digits use their upper-case character as the Qt key code: "b" gives
        // 0x42, which is Qt::Key_B. An emoji or a Chinese character gets key 0 and is known by its
        // text alone.
        const int key =
            one.size() == 1 && one.at(0).isLetterOrNumber() && one.at(0).unicode() < 0x80
                ? one.at(0).toUpper().unicode()
                : (one == QStringLiteral(" ") ? int(Qt::Key_Space) : 0);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, one);
        QApplication::sendEvent(editor_, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, one);
        QApplication::sendEvent(editor_, &up);
    }
}

void EditorFixture::press(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(editor_, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(editor_, &up);
}

void EditorFixture::commitText(const QString& text) {
    QInputMethodEvent event(QString(), {});
    event.setCommitString(text);
    QApplication::sendEvent(editor_, &event);
}

std::string EditorFixture::body(RTEBodyFlavour flavour) {
    return editor_->saveBody(flavour);
}

std::string EditorFixture::saveAndWait(RTEBodyFlavour flavour) {
    bool done = false;
    // The body is the one at the moment of the save; the callback only tells when the uploads are
    // over.
    std::string saved = editor_->saveBody(flavour, [&done](bool) { done = true; });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return saved;
}

bool EditorFixture::waitForTransfers() {
    return pumpUntil([] { return RTEPictureStore::shared().pendingTransfers() == 0; });
}

std::vector<QWidget*> EditorFixture::alerts() const {
    std::vector<QWidget*> boxes;
    // A closed box may still exist as a widget, so hidden ones are skipped.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) boxes.push_back(w);
    return boxes;
}

QString EditorFixture::alertText() const {
    auto boxes = alerts();
    return boxes.empty() ? QString() : static_cast<QMessageBox*>(boxes.front())->text();
}

void EditorFixture::dismissAlert() {
    auto boxes = alerts();
    if (boxes.empty()) return;
    auto* box = static_cast<QMessageBox*>(boxes.front());
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("确定")) b->click();
    settle();
}

// The seed shifts red and blue: the pixel at (0, 0) is black for seed 0, but has red 37 and blue
// 33 for seed 1.
QImage EditorFixture::picture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + seed * 37) % 256, (y * 255 / height) % 256,
                                ((x + y + seed * 11) * 3) % 256));
    return image;
}

std::string EditorFixture::localFile(const std::string& key) const {
    return home.file("Documents/note.files/42/" + key);
}

int EditorFixture::storeRequests(const std::string& method) const {
    int count = 0;
    for (const auto& request : store->recordedRequests())
        if (request.method == method) ++count;
    return count;
}

} // namespace qx::test
