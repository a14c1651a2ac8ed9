#pragma once
#include "widgets/QXTextField.h"

#include <functional>
#include <memory>

namespace qx::ui {
class Alert;
}

// The to-do screen's add field: the project's limited field (kMaxLength characters, refused as
// typed, pasted, dropped or composed, with a beep and the length alert the timeline's add field
// shows, "最多输入2000字"), where Return adds the text as an item (onReturn) and Shift+Return puts
// a line break into it.
class QXTodoAddField : public QXTextField {
public:
    static constexpr int kMaxLength = 2000;

    explicit QXTodoAddField(QWidget* parent = nullptr);
    ~QXTodoAddField() override;
    std::function<void()> onReturn;
    // The length alert last shown (null before the first refusal).
    qx::ui::Alert* lengthAlert() const { return lengthAlert_.get(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<qx::ui::Alert> lengthAlert_;
};
