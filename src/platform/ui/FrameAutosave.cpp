/*
 * Keeps a window's geometry in the user defaults as four numbers in text, under a key made from a
 * name. An event filter saves it whenever the window hides or closes; putting it back happens only
 * when restore is called, which parses the text and fits the frame to a connected screen before
 * applying it. Destroying the object stops the watching and saves nothing.
 */
#include "platform/ui/FrameAutosave.h"

#include "platform/foundation/NumberText.h"
#include "platform/foundation/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <string_view>

namespace qx::ui {

FrameAutosave::FrameAutosave(QWidget* window, std::string name)
    : window_(window), name_(std::move(name)) {
    if (window_) window_->installEventFilter(this);
}

FrameAutosave::~FrameAutosave() {
    if (window_) window_->removeEventFilter(this);
}

std::string FrameAutosave::defaultsKey(const std::string& name) {
    return "NSWindow Frame " + name;
}

std::string FrameAutosave::frameText(const QRect& frame) {
    return numtext::formatInteger(frame.x()) + " " + numtext::formatInteger(frame.y()) + " " +
           numtext::formatInteger(frame.width()) + " " + numtext::formatInteger(frame.height());
}

// Reads "x y width height": "10 20 300 200" is a frame 300 wide at 10, 20. Extra spaces are
// skipped, but a fifth item or a size of zero or less refuses the whole text.
std::optional<QRect> FrameAutosave::frameFromText(const std::string& text) {
    std::array<int, 4> parts{};
    std::string_view rest(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const auto end = rest.find(' ');
        auto number = numtext::parseInt64(rest.substr(0, end));
        // Pixel positions beyond a million are no frame a screen shows.
        if (!number || *number < -1000000 || *number > 1000000) return std::nullopt;
        parts[i] = static_cast<int>(*number);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!rest.empty() || parts[2] <= 0 || parts[3] <= 0) return std::nullopt;
    return QRect(parts[0], parts[1], parts[2], parts[3]);
}

std::optional<QRect> FrameAutosave::storedFrame(const std::string& name) {
    const Value stored = UserDefaults::objectForKey(defaultsKey(name));
    return stored.string() ? frameFromText(*stored.string()) : std::nullopt;
}

void FrameAutosave::save() {
    if (!window_ || name_.empty()) return;
    const QRect frame = window_->geometry();
    if (frame.width() <= 0 || frame.height() <= 0) return;
    const std::string text = frameText(frame);
    const Value stored = UserDefaults::objectForKey(defaultsKey(name_));
    // An unchanged frame is not written again, as when a close is followed by a hide.
    if (stored.string() && *stored.string() == text) return;
    UserDefaults::setObject(Value(text), defaultsKey(name_));
}

QRect FrameAutosave::fittedTo(const QRect& frame, const QRect& area, QSize least) {
    if (!area.isValid()) return frame;
    // The minimum size is applied last and wins, so the result can be larger than the area.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()).expandedTo(least));
    // QRect's right() is left + width - 1, hence the + 1: in an area from 0 to 1919, a frame 400
    // wide at 1800 moves to 1520. The outer max keeps the left edge inside when the frame is wider
    // than the area.
    fitted.moveLeft(
        std::max(area.left(), std::min(fitted.left(), area.right() - fitted.width() + 1)));
    fitted.moveTop(
        std::max(area.top(), std::min(fitted.top(), area.bottom() - fitted.height() + 1)));
    return fitted;
}

std::optional<QRect> FrameAutosave::fittedToScreens(const QRect& frame, QSize least) {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return frame;
    // A frame left on a screen that is gone would put the window out of reach.
    std::optional<QRect> best;
    qint64 bestOverlap = 0;
    for (QScreen* screen : screens) {
        const QRect overlap = screen->availableGeometry().intersected(frame);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        // The screen showing the largest part of the frame wins, and a tie keeps the earlier one.
        // With no overlap at all the answer is nullopt.
        if (overlap.isEmpty() || area <= bestOverlap) continue;
        bestOverlap = area;
        best = screen->availableGeometry();
    }
    if (!best) return std::nullopt;
    return fittedTo(frame, *best, least);
}

// On false the window's geometry has not been touched, so the caller can place it itself.
bool FrameAutosave::restore() {
    if (!window_) return false;
    auto frame = storedFrame(name_);
    if (!frame) return false;
    auto fitted = fittedToScreens(*frame, window_->minimumSize());
    if (!fitted) return false;
    window_->setGeometry(*fitted);
    return true;
}

bool FrameAutosave::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the window handles the event, so a close is saved even if the window
    // then refuses it.
    if (watched == window_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
        save();
    return QObject::eventFilter(watched, event);
}

} // namespace qx::ui
