#pragma once
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>

class QPushButton;
class QStackedWidget;
class QXAbountController;
class QXAccountController;
class QXDeviceController;
class QXShareWindowController;

// The account centre's content: tabs for the account page (0), the about page (1) and the
// login devices (2), and a share tab that opens "my shares" as a child window centred over
// the account centre (one window, brought to the front when pressed again).
class QXMineController : public qx::ui::ViewController {
public:
    QXMineController();
    ~QXMineController() override;

    void setSelectIndex(std::int64_t index);
    std::int64_t selectIndex() const { return selectIndex_; }
    void shareEvent();
    // Closes the share window (the account centre is closing).
    void closeChildWindows();

    QXAccountController* accountController() const { return account_.get(); }
    QXAbountController* abountController() const { return about_.get(); }
    QXDeviceController* deviceController() const { return device_.get(); }
    QXShareWindowController* shareWindowController() const { return share_.get(); }
    QPushButton* tabButton(std::int64_t index) const;
    QPushButton* shareBtn() const { return shareBtn_; }
    QStackedWidget* tabView() const { return tabView_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::int64_t selectIndex_ = 0;
    std::unique_ptr<QXAccountController> account_;
    std::unique_ptr<QXAbountController> about_;
    std::unique_ptr<QXDeviceController> device_;
    std::unique_ptr<QXShareWindowController> share_;
    QStackedWidget* tabView_ = nullptr;
    QPushButton* accountBtn_ = nullptr;
    QPushButton* aboutBtn_ = nullptr;
    QPushButton* deviceBtn_ = nullptr;
    QPushButton* shareBtn_ = nullptr;
};
