#pragma once
#include <QLineEdit>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <limits>

// Protocol of the field's delegate (kept for the screens; the field sends it nothing).
class QXTextFieldDelegate {
public:
    virtual ~QXTextFieldDelegate() = default;
};

// A single-line text field that refuses input beyond maxCharacterCount UTF-16 code units.
// Every way text comes in (typing, input methods, paste by key or menu, drops) goes through
// shouldChangeText. An insertion that does not fit puts the part that still fits at the end
// of the text; a cut never falls between the two halves of a surrogate pair.
class QXTextField : public QLineEdit {
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    explicit QXTextField(QWidget* parent = nullptr);

    // Stores the limit; text already in the field is kept as it is.
    void setMaxCharacterCount(std::size_t count) { maxCharacterCount_ = count; }
    std::size_t maxCharacterCount() const { return maxCharacterCount_; }

    // Called whenever an insertion is refused (cut or dropped) for the limit: the owner tells
    // the user.
    std::function<void()> refusedBlock;

    QXTextFieldDelegate* xl_delegate() const { return delegate_; }
    void setXl_delegate(QXTextFieldDelegate* delegate) { delegate_ = delegate; }

    // The rule for one proposed change of [location, location + length) to `replacement`:
    // true when it is allowed as proposed. When it is refused and nothing was selected, the
    // fitting prefix of the replacement has been appended to the text already.
    bool shouldChangeText(int location, int length, const QString& replacement);
    // Inserts text at the caret (over the selection) under the limit, as typing or pasting does.
    void insertLimited(const QString& text);
    void pasteLimited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::size_t maxCharacterCount_ = kNoLimit;
    QXTextFieldDelegate* delegate_ = nullptr;
};

// The longest prefix of text with at most `units` UTF-16 code units that does not end inside
// a surrogate pair.
QString qxPrefixWithinUtf16Units(const QString& text, std::size_t units);
