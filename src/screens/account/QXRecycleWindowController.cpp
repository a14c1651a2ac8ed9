/*
 * Builds the recycle bin's window around the view of a QXRecycleController and joins two sources
 * of reports into one block. Codes from the inner controller are passed on unchanged, while the
 * window's own close is caught by an event filter and reported as 1.
 */
#include "screens/account/QXRecycleWindowController.h"

#include "screens/account/QXRecycleController.h"
#include "widgets/QXSecondaryWindow.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// Calls its block when the watched window closes, after closing the window's sheets.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, std::function<void()> closed)
        : QObject(window), closed_(std::move(closed)) {
        window->installEventFilter(this);
    }

protected:
    // Runs before the window handles its close, so the sheets are gone when closed_ is called.
    // Returning false lets the close go on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            auto* window = static_cast<QWidget*>(watched);
            // Plain child widgets, such as the embedded page, fail isWindow() and are left alone.
            for (QObject* child : window->children())
                if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && w->isVisible())
                    w->close();
            if (closed_) closed_();
        }
        return false;
    }

private:
    std::function<void()> closed_;
};

} // namespace

QXRecycleWindowController::QXRecycleWindowController()
    : WindowController("QXRecycleWindowController"),
      controller_(std::make_unique<QXRecycleController>()) {
    // recycleBlock_ is read when a code arrives, so the block may be set or replaced after
    // construction.
    controller_->recycleBlock = [this](std::int64_t code) {
        if (recycleBlock_) recycleBlock_(code);
    };
}

QXRecycleWindowController::~QXRecycleWindowController() = default;

void QXRecycleWindowController::setRecycleBlock(std::function<void(std::int64_t type)> block) {
    recycleBlock_ = std::move(block);
}

QWidget* QXRecycleWindowController::loadWindow() {
    auto* window = new QWidget;
    window->setObjectName("QXRecycleWindow");
    window->setWindowTitle(QStringLiteral("回收站"));
    window->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->view());
    QXSecondaryWindow::install(window);
    new CloseWatcher(window, [this] {
        if (recycleBlock_) recycleBlock_(1);
    });
    return window;
}
