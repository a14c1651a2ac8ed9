#include "platform/ui/Popover.h"

#include <QFrame>
#include <QHideEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace qx::ui {

class Popover::Frame : public QFrame {
public:
    Frame(Popover* owner, Qt::WindowFlags flags) : QFrame(nullptr, flags), owner_(owner) {
        setFrameShape(QFrame::StyledPanel);
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(6, 6, 6, 6);
    }
    void detach() { owner_ = nullptr; }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (owner_) owner_->closed();
    }

private:
    Popover* owner_;
};

Popover::Popover() = default;

Popover::~Popover() {
    if (frame_) {
        static_cast<Frame*>(frame_.data())->detach();
        delete frame_.data();
    }
    if (content_ && !content_->parentWidget()) delete content_.data();
}

void Popover::setContentView(QWidget* content) {
    if (content_ == content) return;
    if (content_ && (!frame_ || content_->parentWidget() == frame_)) delete content_.data();
    content_ = content;
    if (frame_ && content) frame_->layout()->addWidget(content);
}

QWidget* Popover::contentView() const {
    return content_;
}

QWidget* Popover::window() const {
    return frame_;
}

bool Popover::isShown() const {
    return shown_;
}

void Popover::showRelativeToRect(QRect rect, QWidget* view, Edge preferredEdge) {
    if (!view) return;
    const Qt::WindowFlags flags = behavior_ == Behavior::Transient
                                      ? Qt::Popup | Qt::FramelessWindowHint
                                      : Qt::Tool | Qt::FramelessWindowHint;
    if (!frame_ || frame_->windowFlags() != flags) {
        if (frame_) {
            static_cast<Frame*>(frame_.data())->detach();
            if (content_) content_->setParent(nullptr);
            delete frame_.data();
        }
        frame_ = new Frame(this, flags);
        if (content_) frame_->layout()->addWidget(content_);
    }
    if (rect.isEmpty()) rect = view->rect();
    const QRect anchor(view->mapToGlobal(rect.topLeft()), rect.size());
    frame_->adjustSize();
    const QSize size = frame_->size();
    const QRect screen = view->screen() ? view->screen()->availableGeometry() : QRect();
    QPoint origin;
    auto place = [&](Edge edge) {
        switch (edge) {
        case Edge::MinY:
            return QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height());
        case Edge::MaxY:
            return QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
        case Edge::MinX:
            return QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2);
        case Edge::MaxX:
            return QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2);
        }
        return anchor.topLeft();
    };
    origin = place(preferredEdge);
    if (!screen.isEmpty() && !screen.contains(QRect(origin, size))) {
        static const Edge opposite[] = {Edge::MaxX, Edge::MaxY, Edge::MinX, Edge::MinY};
        const QPoint other = place(opposite[int(preferredEdge)]);
        if (screen.contains(QRect(other, size))) origin = other;
    }
    frame_->move(origin);
    shown_ = true;
    frame_->show();
}

void Popover::close() {
    if (frame_ && frame_->isVisible()) frame_->hide(); // hideEvent reports the close
}

void Popover::closed() {
    if (!shown_) return;
    shown_ = false;
    if (auto didClose = didClose_) didClose();
}

} // namespace qx::ui
