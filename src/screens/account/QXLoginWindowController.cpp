#include "screens/account/QXLoginWindowController.h"

#include "platform/dispatch/Queue.h"
#include "screens/account/QXAccountPageViews.h"
#include "screens/account/QXLoginViewController.h"

#include <QWidget>

QXLoginWindowController::QXLoginWindowController()
    : qx::ui::WindowController("QXLoginWindowController") {}

QXLoginWindowController::~QXLoginWindowController() {
    // Pages kept alive by a running request must not reach this window any more.
    for (auto page = content_; page; page = page->nextController)
        page->setHost(nullptr);
    // The pages' views go before the pages whose actions their controls call.
    if (isWindowLoaded()) delete window();
}

QWidget* QXLoginWindowController::loadWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setFixedSize(qx::accountviews::kPageWidth, qx::accountviews::kPageHeight);
    window->setWindowTitle(QStringLiteral("登录"));
    return window;
}

void QXLoginWindowController::windowDidLoad() {
    setContentViewController(std::make_shared<QXLoginViewController>());
}

void QXLoginWindowController::setContentViewController(
    std::shared_ptr<QXAccountPageController> page) {
    if (!page || page == content_) return;
    QWidget* win = window();
    std::shared_ptr<QXAccountPageController> previous = std::move(content_);
    content_ = std::move(page);
    content_->setHost(this);
    const bool kept = previous && previous == content_->nextController;
    if (previous && previous->isViewLoaded()) {
        previous->view()->hide();
        // A page kept to return to stays in the window, hidden, its fields as they were; a
        // dropped page takes its view back, so both go together.
        if (!kept) previous->view()->setParent(nullptr);
    }
    QWidget* view = content_->view();
    if (view->parentWidget() != win) view->setParent(win);
    view->setGeometry(0, 0, win->width(), win->height());
    view->show();
    if (previous && !kept) {
        // The dropped page may be running the action that replaced it: it goes at the main
        // queue's next turn.
        previous->setHost(nullptr);
        qx::dispatch::Queue::main()->async([previous] {});
    }
}

std::shared_ptr<QXLoginViewController> QXLoginWindowController::loginViewController() const {
    for (auto page = content_; page; page = page->nextController)
        if (auto login = std::dynamic_pointer_cast<QXLoginViewController>(page)) return login;
    return nullptr;
}
