/*
 * Shows a content widget in a frameless top-level window placed beside an anchor rectangle of a
 * view. Showing builds or reuses the frame, sizes it to the content and asks placement() for a
 * spot, flipped to the opposite side or slid along the anchor where room is short. A hide, by
 * close() or otherwise, reaches closed() through the frame's hide event and is reported once per
 * showing.
 */
#include "platform/ui/Popover.h"

#include <QFrame>
#include <QHideEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace qx::ui {
namespace {

// `at` moved so `length` from it lies within low..high, when it can.
int clampInto(int at, int length, int low, int high) {
    if (high - low + 1 < length) return at;
    // Both ends are inclusive: at 90 with length 30 in 0..99 gives min(90, 70) = 70, so the last
    // pixel is 99.
    return std::max(low, std::min(at, high - length + 1));
}

QRect windowArea(const QWidget* window) {
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const int m = Popover::kWindowMargin;
    return area.adjusted(m, m, -m, -m);
}

} // namespace

class Popover::Frame : public QFrame {
public:
    Frame(Popover* owner, Qt::WindowFlags flags) : QFrame(nullptr, flags), owner_(owner) {
        // A white panel with a one-pixel edge: the style's panel frame is a heavy grey band.
        setObjectName(QStringLiteral("popoverFrame"));
        setFrameShape(QFrame::NoFrame);
        setStyleSheet(QStringLiteral("QFrame#popoverFrame { background: white; border: 1px solid"
                                     " %1; }")
                          .arg(QLatin1String(kEdgeColour)));
        setAttribute(Qt::WA_DeleteOnClose, false);
        // The edge is the frame's own width: the content starts right inside it.
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
    }
    // Cuts the link back before the frame is deleted, so a discarded frame reports no close.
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
    // Old content that was moved from the frame to another parent is left alive.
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
            // Taken out first, or deleting the old frame would delete the content with it.
            if (content_) content_->setParent(nullptr);
            delete frame_.data();
        }
        frame_ = new Frame(this, flags);
        if (content_) frame_->layout()->addWidget(content_);
    }
    if (rect.isEmpty()) rect = view->rect();
    anchorView_ = view;
    anchorRect_ = rect;
    edge_ = preferredEdge;
    frame_->adjustSize();
    frame_->move(placement(frame_->size()));
    // Set before show(), because closed() ignores a hide while this is false.
    shown_ = true;
    frame_->show();
}

void Popover::fitToContent() {
    if (!frame_) return;
    // The content's layout is brought up to date first, then the frame's, so each size hint is
    // fresh when read; the new size then needs a new place beside the anchor.
    if (content_ && content_->layout()) content_->layout()->activate();
    if (content_) content_->resize(content_->sizeHint());
    if (frame_->layout()) frame_->layout()->activate();
    frame_->resize(frame_->sizeHint());
    if (anchorView_) frame_->move(placement(frame_->size()));
}

QPoint Popover::placement(QSize size) const {
    if (!anchorView_) return frame_ ? frame_->pos() : QPoint();
    const QRect anchor(anchorView_->mapToGlobal(anchorRect_.topLeft()), anchorRect_.size());
    const QRect inWindow = windowArea(anchorView_->window());
    const QRect screen =
        anchorView_->screen() ? anchorView_->screen()->availableGeometry() : QRect();
    auto place = [&](Edge edge) {
        switch (edge) {
        // MinY is above and MaxY below. QRect's bottom is its last row, hence the 1: an anchor at
        // top 100 with height 20 ends at 119, and a popover below starts at 120.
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
    const bool vertical = edge_ == Edge::MinY || edge_ == Edge::MaxY;
    // Room on a side: along the edge's axis only (the other axis is clamped below).
    auto fits = [&](QPoint origin, QRect area) {
        if (area.isEmpty()) return true;
        return vertical
                   ? origin.y() >= area.top() && origin.y() + size.height() - 1 <= area.bottom()
                   : origin.x() >= area.left() && origin.x() + size.width() - 1 <= area.right();
    };
    // Indexed by the edge's value, so it holds while Edge is declared in the order MinX, MinY,
    // MaxX, MaxY.
    static const Edge opposite[] = {Edge::MaxX, Edge::MaxY, Edge::MinX, Edge::MinY};
    const Edge other = opposite[int(edge_)];
    QPoint origin = place(edge_);
    // The side changes only when the other one has room; if neither has, the preferred one stays.
    // With an area of rows 10..489, an anchor at 20..39 and a height of 100, MinY gives -80 and
    // MaxY 40, so the popover goes below.
    if (!fits(origin, inWindow) && fits(place(other), inWindow))
        origin = place(other);
    else if (!fits(origin, screen) && fits(place(other), screen))
        origin = place(other);
    // Along the anchor: inside the window when it is wide (tall) enough, else inside the screen.
    if (vertical) {
        origin.setX(clampInto(origin.x(), size.width(), inWindow.left(), inWindow.right()));
        // The screen comes second so that it has the last word when the window hangs partly off
        // it.
        if (!screen.isEmpty())
            origin.setX(clampInto(origin.x(), size.width(), screen.left(), screen.right()));
    } else {
        origin.setY(clampInto(origin.y(), size.height(), inWindow.top(), inWindow.bottom()));
        if (!screen.isEmpty())
            origin.setY(clampInto(origin.y(), size.height(), screen.top(), screen.bottom()));
    }
    return origin;
}

// Unlike placement(), this slides on both axes and never flips; an axis on which the frame is too
// long for an area is left as it was.
QRect Popover::keptInside(QRect frame, const QWidget* window) {
    if (!window) return frame;
    const QRect area = windowArea(window->window());
    frame.moveTo(clampInto(frame.x(), frame.width(), area.left(), area.right()),
                 clampInto(frame.y(), frame.height(), area.top(), area.bottom()));
    if (const QScreen* screen = window->screen()) {
        const QRect shown = screen->availableGeometry();
        frame.moveTo(clampInto(frame.x(), frame.width(), shown.left(), shown.right()),
                     clampInto(frame.y(), frame.height(), shown.top(), shown.bottom()));
    }
    return frame;
}

void Popover::close() {
    if (frame_ && frame_->isVisible()) frame_->hide(); // hideEvent reports the close
}

void Popover::closed() {
    if (!shown_) return;
    // Cleared before the callback, so isShown() is already false inside it; a copy is called, so
    // the callback may replace didClose_ while it runs.
    shown_ = false;
    if (auto didClose = didClose_) didClose();
}

} // namespace qx::ui
