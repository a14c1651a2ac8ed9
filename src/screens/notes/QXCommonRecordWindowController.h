#pragma once
#include "platform/ui/WindowController.h"

#include <string>

class QXCommonRecordController;

// The backup sheet of a common note, begun on the home window. Title and note id are set before
// the window loads; the window (and its controller) are made on first use of window().
class QXCommonRecordWindowController : public qx::ui::WindowController {
public:
    static constexpr int kWidth = 640, kHeight = 460;

    QXCommonRecordWindowController() : WindowController("QXCommonRecordWindowController") {}

    std::string title;
    std::string note_id;
    // Null until the window has loaded.
    QXCommonRecordController* controller() const { return controller_; }

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    QXCommonRecordController* controller_ = nullptr;
};
