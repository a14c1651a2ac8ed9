#pragma once
#include "ui_support/AppTestFixture.h"

#include "screens/notes/editor/RichTextEditor.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QDropEvent;

namespace qx::test {

// Offscreen Qt delivers no drop without a drag of its own; the editor's handler is called as
// Qt would call it.
void deliverDrop(RichTextEditor* editor, QDropEvent* event);

// An editor in a shown window of its own, account 42 signed in (pictures under
// Documents/note.files/42), the local object store's picture bucket as the editor's picture
// store, beeps counted, and a home window for the alerts.
class EditorFixture : public AppTestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    RichTextEditor* editor() const { return editor_; }
    QWidget* homeWindow() const { return home_; }
    int beeps() const { return *beeps_; }

    // Key presses: each grapheme as a key with its text.
    void typeText(const QString& text);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});
    // An input-method commit (how Chinese arrives).
    void commitText(const QString& text);
    // The editor's text with "\n" for paragraph breaks.
    QString text() const { return editor_->text(); }
    // The styled body now.
    std::string body(RTEBodyFlavour flavour = RTEBodyFlavour::Styled);
    // Saves and waits until its uploads are handled; answers the body.
    std::string saveAndWait(RTEBodyFlavour flavour = RTEBodyFlavour::Styled);
    // Waits until every transfer of the picture store ended.
    bool waitForTransfers();
    // Alert boxes shown now, and pressing "确定" on the first.
    std::vector<QWidget*> alerts() const;
    QString alertText() const;
    void dismissAlert();

    // A picture of the size with a diagonal gradient (so it compresses like a photo).
    static QImage picture(int width, int height, int seed = 0);
    std::string localFile(const std::string& key) const;
    // Requests to the store of a method ("PUT", "HEAD", "GET").
    int storeRequests(const std::string& method) const;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> home_;
    QPointer<RichTextEditor> editor_;
    std::shared_ptr<int> beeps_ = std::make_shared<int>(0);
};

} // namespace qx::test
