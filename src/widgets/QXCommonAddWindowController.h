#pragma once
#include "platform/ui/WindowController.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The name field of the name-entry sheet: one visual line; Return asks to confirm,
// Shift+Return breaks the line.
class QXCommonAddNameField : public QPlainTextEdit {
public:
    explicit QXCommonAddNameField(QWidget* parent = nullptr);
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The content of the name-entry sheet: a heading, the name field, a confirm button enabled only
// while the field holds text (alpha 0.5 otherwise) and a close button that calls nothing.
class QXCommonAddController : public QWidget {
public:
    explicit QXCommonAddController(QWidget* parent = nullptr);

    // Calls the block with the text (once per sheet), then ends the sheet with return code 1.
    // A text acceptsName refuses leaves the sheet open and calls nothing.
    void completeBtnEvent();
    void closeWindowEvent();
    void refreshConfirmState();

    std::function<void(const QString&)> commonAddBlock;
    // Optional check before the block; it tells the user why it refuses.
    std::function<bool(const QString&)> acceptsName;

    QLabel* titleLab() const { return titleLab_; }
    QXCommonAddNameField* nameTF() const { return nameTF_; }
    QPushButton* completeBtn() const { return completeBtn_; }
    QPushButton* closeBtn() const { return closeBtn_; }

private:
    void endSheet();

    QLabel* titleLab_;
    QXCommonAddNameField* nameTF_;
    QPushButton* completeBtn_;
    QPushButton* closeBtn_;
    bool ended_ = false;
};

// The name-entry sheet: title and start name are set before the window loads; the window
// (and addController) are made on first use of window().
class QXCommonAddWindowController : public qx::ui::WindowController {
public:
    static constexpr int kWidth = 360, kHeight = 190;

    explicit QXCommonAddWindowController(
        const QString& windowNibName = "QXCommonAddWindowController")
        : WindowController(windowNibName.toStdString()) {}

    // The heading, and the window's title (the desktop shows it, never the program's name).
    void setTitle(const QString& title) {
        title_ = title;
        if (isWindowLoaded()) window()->setWindowTitle(title);
    }
    void setName(const QString& name) { name_ = name; }
    const QString& title() const { return title_; }

    // nullptr until the window has loaded.
    QXCommonAddController* addController() const { return addController_; }
    // Shows the window as a sheet of parent; completion gets the return code once.
    void beginSheetModalForWindow(QWidget* parent, qx::ui::Sheet::Completion completion = {}) {
        beginSheet(parent, std::move(completion));
    }

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    QString title_;
    std::optional<QString> name_;
    QXCommonAddController* addController_ = nullptr;
};
