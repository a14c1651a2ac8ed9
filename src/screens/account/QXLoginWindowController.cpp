#include "screens/account/QXLoginWindowController.h"

#include "screens/account/QXAccountPageViews.h"
#include "screens/account/QXLoginViewController.h"
#include "widgets/QXPageHost.h"
#include "widgets/QXWindowCorners.h"

#include <QWidget>

QXLoginWindowController::QXLoginWindowController()
    : qx::ui::WindowController("QXLoginWindowController") {}

QXLoginWindowController::~QXLoginWindowController() {
    // Pages kept alive by a running request must not reach this window any more.
    for (auto page = contentViewController(); page; page = page->nextController)
        page->setHost(nullptr);
    // The pages' views go before the pages whose actions their controls call.
    if (isWindowLoaded()) delete window();
}

QWidget* QXLoginWindowController::loadWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setFixedSize(qx::accountviews::kPageWidth, qx::accountviews::kPageHeight);
    window->setWindowTitle(QStringLiteral("登录"));
    // Frameless and rounded as the home window; the page's own ✕ closes it.
    QXWindowCorners::install(window);
    return window;
}

void QXLoginWindowController::windowDidLoad() {
    pages_ = std::make_unique<QXPageHost>(window());
    // A page left for good may still be running a request: it must not reach the window.
    pages_->pageWillLeave = [](const QXPageHost::Page& page) {
        if (auto left = std::dynamic_pointer_cast<QXAccountPageController>(page))
            left->setHost(nullptr);
    };
    setContentViewController(std::make_shared<QXLoginViewController>());
}

std::shared_ptr<QXAccountPageController> QXLoginWindowController::contentViewController() const {
    return pages_
               ? std::dynamic_pointer_cast<QXAccountPageController>(pages_->contentViewController())
               : nullptr;
}

void QXLoginWindowController::setContentViewController(
    std::shared_ptr<QXAccountPageController> page) {
    if (!page) return;
    window(); // the pages live in the window
    std::shared_ptr<QXAccountPageController> previous = contentViewController();
    if (page == previous) return;
    page->setHost(this);
    // The page shown so far stays, hidden with its fields as they were, when the new page
    // returns to it; otherwise it is left.
    pages_->setContentViewController(page, previous && previous == page->nextController);
}

std::shared_ptr<QXLoginViewController> QXLoginWindowController::loginViewController() const {
    for (auto page = contentViewController(); page; page = page->nextController)
        if (auto login = std::dynamic_pointer_cast<QXLoginViewController>(page)) return login;
    return nullptr;
}
