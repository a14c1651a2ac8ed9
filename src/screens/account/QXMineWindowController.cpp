#include "screens/account/QXMineWindowController.h"

#include "screens/account/QXMineController.h"
#include "widgets/QXSecondaryWindow.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// Closes the account centre's child windows as the window closes.
class ChildCloser : public QObject {
public:
    ChildCloser(QWidget* window, QXMineController* controller)
        : QObject(window), controller_(controller) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) controller_->closeChildWindows();
        return false;
    }

private:
    QXMineController* controller_;
};

} // namespace

QXMineWindowController::QXMineWindowController()
    : WindowController("QXMineWindowController"),
      controller_(std::make_unique<QXMineController>()) {}

QXMineWindowController::~QXMineWindowController() {
    // The share window is a child of this window: it goes with the window, before its
    // controller does.
    controller_->closeChildWindows();
}

void QXMineWindowController::setSelectIndex(std::int64_t index) {
    window();
    controller_->setSelectIndex(index);
}

QWidget* QXMineWindowController::loadWindow() {
    auto* window = new QWidget;
    window->setObjectName("QXMineWindow");
    window->setWindowTitle(QStringLiteral("个人中心"));
    window->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->view());
    QXSecondaryWindow::install(window);
    new ChildCloser(window, controller_.get());
    return window;
}
