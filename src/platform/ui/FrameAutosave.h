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
// Restoring puts a stored frame back on the screen it overlaps most, moved and shrunk as little as
// needed to lie within that screen's available area (a frame saved at another scale or on a
// larger screen would otherwise hang off it); a frame on no screen is not restored. The frame is
// stored again when the window is hidden or closed, and by save().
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
    // The frame moved, and shrunk where it is larger (never below `least`, the window's minimum
    // size), to lie within the area; one still larger stands at the area's top left.
    static QRect fittedTo(const QRect& frame, const QRect& area, QSize least = {});
    // The frame fitted to the available area of the screen it overlaps most; none when it
    // overlaps no screen (that screen is gone). Unchanged when there are no screens.
    static std::optional<QRect> fittedToScreens(const QRect& frame, QSize least = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::string name_;
};

} // namespace qx::ui
