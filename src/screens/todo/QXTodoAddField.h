#pragma once
#include "widgets/QXTextField.h"

#include <functional>

// The to-do screen's add field: the project's limited field (2000 characters, refused as typed,
// pasted, dropped or composed, with a beep and the toast kLimitMessage), where Return adds the
// text as an item (onReturn) and Shift+Return puts a line break into it.
class QXTodoAddField : public QXTextField {
public:
    static constexpr const char* kLimitMessage = "最多输入2000个字";

    explicit QXTodoAddField(QWidget* parent = nullptr);
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
