#pragma once
#include "platform/ui/WindowController.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

// The content of the prompt sheet: the text, a confirm button (tag 101) and a cancel button.
class QXPromptController : public QWidget {
public:
    static constexpr int kCompleteTag = 101;

    explicit QXPromptController(QWidget* parent = nullptr);

    // An empty cancel title hides the cancel button and centres the confirm button.
    void setContent(const QString& text, const QString& complete, const QString& cancel);
    // Ends the sheet (return code 1); the confirm button then calls the block with 1, once.
    void confirmAndCancelEvent(QPushButton* sender);

    std::function<void(long)> doublePromptBlock;

    QLabel* contentLab() const { return contentLab_; }
    QPushButton* completeBtn() const { return completeBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }
    // Horizontal offset of the confirm button's centre from the view's centre.
    int constantCompleteBtnCenterX() const { return centerX_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QLabel* contentLab_;
    QPushButton* completeBtn_;
    QPushButton* cancelBtn_;
    int centerX_ = 64;
    bool answered_ = false;
};

// The confirmation sheet: made with its class name (its window is built at once), filled with
// setContent, begun on the caller's window.
class QXPromptWindowController : public qx::ui::WindowController {
public:
    static constexpr int kWidth = 360;

    explicit QXPromptWindowController(const QString& windowNibName = "QXPromptWindowController");

    QXPromptController* promptController() const { return promptController_; }

    // Sizes the sheet to the text: its measured height at the width less 30, plus 120.
    void setContent(const QString& text, const QString& complete, const QString& cancel);
    // Shows the window as a sheet of parent; completion gets the return code once.
    void beginSheetModalForWindow(QWidget* parent, qx::ui::Sheet::Completion completion = {}) {
        beginSheet(parent, std::move(completion));
    }

protected:
    QWidget* loadWindow() override;

private:
    QXPromptController* promptController_ = nullptr;
};
