#pragma once
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

// What was typed for a note made with "+" that did not open (the user moved elsewhere while its
// create was out): taken by a field of the note's kind outside every window, as the note's own
// field would take it (Return adding an item, Backspace, committed text), and written into the
// note once every key is in.
class QXClosedNoteTyping {
public:
    using Write = std::function<void(QWidget* field)>;
    QXClosedNoteTyping(std::unique_ptr<QWidget> field, Write write)
        : field_(std::move(field)), write_(std::move(write)) {}

    QWidget* field() const { return field_.get(); }
    // Stores and sends what the field took, once.
    void write() {
        if (auto write = std::exchange(write_, nullptr)) write(field_.get());
    }

private:
    std::unique_ptr<QWidget> field_;
    Write write_;
};
