#pragma once
#include "platform/ui/WindowController.h"
#include "screens/account/QXAccountPageController.h"

#include <memory>

class QXLoginViewController;
class QXPageHost;

// The login window: hosts the sign-in page and the sign-up and password-reset pages that
// replace it as the window's content.
class QXLoginWindowController : public qx::ui::WindowController, public QXAccountPageHost {
public:
    QXLoginWindowController();
    ~QXLoginWindowController() override;

    QWidget* window() override { return qx::ui::WindowController::window(); }
    // The page shown now (the sign-in page first).
    std::shared_ptr<QXAccountPageController> contentViewController() const;
    void setContentViewController(std::shared_ptr<QXAccountPageController> page) override;
    // The sign-in page: the content, or the page the content returns to.
    std::shared_ptr<QXLoginViewController> loginViewController() const;

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    // The pages in the window: the one shown, and the page it returns to (kept as it was).
    std::unique_ptr<QXPageHost> pages_;
};
