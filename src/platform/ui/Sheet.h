#pragma once
#include "platform/ui/ModalResponse.h"

#include <functional>
#include <vector>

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
    // The window a sheet hangs from, for a sheet of this class or an alert's box shown over a
    // window; nullptr for anything else.
    static QWidget* windowUnder(const QWidget* sheet);
    // The sheets (of this class and alerts' boxes) shown over `window` now.
    static std::vector<QWidget*> sheetsOver(const QWidget* window);
};

} // namespace qx::ui
