#pragma once
#include "platform/ui/ModalResponse.h"

#include <functional>

class QWidget;

namespace qx::ui {

// Sheets: windows shown modal to one parent window that end with a return code. The completion
// runs exactly once: when endSheet is called; when the sheet is closed by its close button,
// hidden or destroyed before it ended (ModalResponseCancel; a QDialog's accept answers
// ModalResponseOK).
class Sheet {
public:
    using Completion = std::function<void(ModalResponse)>;
    // Makes `sheet` a window-modal dialog of `parentWindow`'s window and shows it.
    static void beginSheet(QWidget* sheet, QWidget* parentWindow, Completion completion = {});
    // Hides the sheet and runs its completion with the code; a sheet that is not shown as a
    // sheet (or already ended) is left alone.
    static void endSheet(QWidget* sheet, ModalResponse returnCode);
    // The sheet shown over a window, or nullptr.
    static QWidget* attachedSheet(QWidget* window);
    static bool isSheet(const QWidget* sheet);
};

} // namespace qx::ui
