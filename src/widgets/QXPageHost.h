#pragma once
#include "platform/ui/WindowController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

// Swaps pages inside one window (or any container): one page is shown at a time, filling the
// container as it is resized. Pages to come back to stay in the container, hidden, exactly as
// they were (typed text, scroll position); a page left for good leaves the container and is
// let go at the main queue's next turn, since it may be running the very action that replaced
// it. The login window (sign-in, sign-up, reset) and the windows that show a list and then its
// details are made this way. Main thread only.
class QXPageHost : public QObject {
public:
    using Page = std::shared_ptr<qx::ui::ViewController>;

    explicit QXPageHost(QWidget* container);
    ~QXPageHost() override;

    QWidget* container() const { return container_; }
    // The page shown (nullptr before the first).
    Page contentViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The pages held, the one shown last.
    const std::vector<Page>& pages() const { return stack_; }

    // Shows `page`. A page already held comes back, and the pages shown after it are left;
    // otherwise the page shown so far is kept to come back to when `keepPrevious`, or left.
    void setContentViewController(Page page, bool keepPrevious);
    // Shows `page`, keeping the current one to come back to.
    void pushPage(Page page) { setContentViewController(std::move(page), true); }
    // Back to the page shown before the current one, which is left; false when there is none.
    bool popPage();

    // Called with each page as it is left, before it is let go.
    std::function<void(const Page&)> pageWillLeave;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const Page& page);
    void leave(Page page);

    QPointer<QWidget> container_;
    std::vector<Page> stack_;
};
