#pragma once
#include "platform/ui/WindowController.h"

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class QXPromptWindowController;
class QXShareModel;

// The share's details: its link and, for a private share, its access password, with "复制链接"
// (or "复制链接及访问密码"), "修改" (back to an editor) and "取消分享" (after a confirmation the
// share is deleted on the server and `cancelled` runs). Shows the record as saved.
class QXShareDetailsController : public qx::ui::ViewController {
public:
    explicit QXShareDetailsController(std::shared_ptr<QXShareModel> share);
    ~QXShareDetailsController() override;

    std::function<void()> modify;
    std::function<void()> cancelled;
    std::function<void()> closed;

    void linkEvent();
    void modifyEvent();
    void cancelEvent();
    void closeEvent();

    const QXShareModel& shareModel() const { return *share_; }
    QLabel* linkLab() const { return linkLab_; }
    QWidget* passwordView() const { return passwordView_; }
    QLabel* passwordLab() const { return passwordLab_; }
    QPushButton* linkBtn() const { return linkBtn_; }
    QPushButton* modifyBtn() const { return modifyBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }
    QXPromptWindowController* prompt() const { return prompt_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<QXShareModel> share_;
    QLabel* linkLab_ = nullptr;
    QWidget* passwordView_ = nullptr;
    QLabel* passwordLab_ = nullptr;
    QPushButton* linkBtn_ = nullptr;
    QPushButton* modifyBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    bool cancelling_ = false;
    std::unique_ptr<QXPromptWindowController> prompt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
