#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>

#include <optional>
#include <string>

class QWidget;

namespace qx::ui {

// A window's frame kept in the user defaults under its autosave name: the key
// "NSWindow Frame <name>" holds "x y width height" (whole pixels of the window's geometry).
// Attaching restores a stored frame that still fits a screen; the frame is stored again when
// the window is hidden or closed, and by save().
class FrameAutosave : public QObject {
public:
    FrameAutosave(QWidget* window, std::string name);
    ~FrameAutosave() override;

    void save();
    bool restore();

    static std::string defaultsKey(const std::string& name);
    // The stored frame of the name, if it reads as four whole numbers with a positive size.
    static std::optional<QRect> storedFrame(const std::string& name);
    // The frame as stored ("10 20 1000 680").
    static std::string frameText(const QRect& frame);
    static std::optional<QRect> frameFromText(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::string name_;
};

} // namespace qx::ui
