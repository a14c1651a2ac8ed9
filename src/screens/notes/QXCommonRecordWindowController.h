#pragma once
#include "platform/ui/WindowController.h"

#include <functional>
#include <string>

class QXCommonRecordController;

// The backup sheet of a note, begun on the home window. Title, note id and, for a to-do or
// timeline list, the title restore are set before the window loads; the window (and its
// controller) are made on first use of window().
class QXCommonRecordWindowController : public qx::ui::WindowController {
public:
    static constexpr int kWidth = 640, kHeight = 460;

    QXCommonRecordWindowController() : WindowController("QXCommonRecordWindowController") {}

    std::string title;
    std::string note_id;
    // See QXCommonRecordController::titleRecordBlock.
    std::function<void(const std::string& noteId, const std::string& title)> titleRecordBlock;
    // Null until the window has loaded.
    QXCommonRecordController* controller() const { return controller_; }

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    QXCommonRecordController* controller_ = nullptr;
};
