/*
 * Keeps a stack of pages whose last entry is the one on screen. setContentViewController changes
 * the stack first, then hides the kept pages, shows the new one and lets go of those that were
 * left after that; popPage goes through the same path. An event filter on the container keeps the
 * shown page at the container's size.
 */
#include "widgets/QXPageHost.h"

#include "platform/dispatch/Queue.h"
#include "widgets/QXWindowCorners.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

QXPageHost::QXPageHost(QWidget* container) : container_(container) {
    if (container_) container_->installEventFilter(this);
}

QXPageHost::~QXPageHost() {
    if (container_) container_->removeEventFilter(this);
}

void QXPageHost::setContentViewController(Page page, bool keepPrevious) {
    if (!page || !container_ || page == contentViewController()) return;
    // A held page becomes the end of the stack again and keepPrevious plays no part: with A, B, C
    // held, asking for A leaves C first, then B.
    auto held = std::find(stack_.begin(), stack_.end(), page);
    std::vector<Page> leaving;
    if (held != stack_.end()) {
        leaving.assign(held + 1, stack_.end());
        stack_.erase(held + 1, stack_.end());
    } else {
        if (!keepPrevious && !stack_.empty()) {
            leaving.push_back(stack_.back());
            stack_.pop_back();
        }
        stack_.push_back(page);
    }
    for (const Page& kept : stack_)
        if (kept != page && kept->isViewLoaded()) kept->view()->hide();
    show(page);
    // Last shown first: a page that is left never outlives what it returns to by surprise.
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it)
        leave(std::move(*it));
}

bool QXPageHost::popPage() {
    if (stack_.size() < 2) return false;
    setContentViewController(stack_[stack_.size() - 2], false);
    return true;
}

void QXPageHost::show(const Page& page) {
    QWidget* view = page->view();
    // Setting a parent hides a widget, so show() has to come after it.
    if (view->parentWidget() != container_) view->setParent(container_);
    view->setGeometry(container_->rect());
    view->show();
    view->raise();
    // The window's rounded corners stay over every page.
    if (QXWindowCorners* corners = QXWindowCorners::of(container_)) corners->raiseOverViews();
}

void QXPageHost::leave(Page page) {
    if (pageWillLeave) pageWillLeave(page);
    if (page->isViewLoaded()) {
        page->view()->hide();
        // Out of the container, the view belongs to its page again and goes with it.
        page->view()->setParent(nullptr);
    }
    // The empty task carries the host's reference, so the page outlives the action now running
    // even when nobody else owns it.
    qx::dispatch::Queue::main()->async([page = std::move(page)] {});
}

bool QXPageHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize)
        if (Page page = contentViewController(); page && page->isViewLoaded())
            page->view()->setGeometry(container_->rect());
    return QObject::eventFilter(watched, event);
}
