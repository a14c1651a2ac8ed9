#pragma once
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>

namespace qx::ui {

class SheetInputHold;

// The box an Alert shows: a sheet on its window. It hangs from the top of the window, centred,
// never wider than the window (its text wraps instead), flat and in the program's colours, with
// an icon drawn for the screen's pixel ratio; the window behind it is dimmed until it ends.
// It is modal to its window as the program's sheets are, from the moment it is asked to show
// until it is hidden: not by Qt's window modality (which drops the keys typed before the
// platform activates the box), but by a SheetInputHold that hands the window's keys to the box
// (Return to its default button, Escape to its escape button) and refuses its pointer input.
// Without a window it is a plain dialog in the middle of the screen.
class AlertSheetBox : public QMessageBox {
public:
    enum class Icon { Warning, Informational, Critical };
    static constexpr int kMargin = 16;    // between the sheet and the window's sides
    static constexpr int kMaxWidth = 420; // a sheet on a wide window stays readable
    static constexpr int kIconSize = 36;

    AlertSheetBox(QWidget* window, Icon icon);
    ~AlertSheetBox() override;

    // The dimming layer over the window while the sheet shows (nullptr without a window).
    QWidget* dimmingView() const { return dim_; }
    // The icon, drawn at `ratio` device pixels per point.
    static QPixmap iconPixmap(Icon icon, qreal ratio);
    // What makes a box on a window look like the program's other sheets (their rounded corners
    // and edge), given every such box as it is made. The program's widgets set it; without it
    // the box is a plain rectangle with a one-pixel edge.
    using SheetLook = std::function<void(QWidget* box)>;
    static void setSheetLook(SheetLook look);

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Narrows the box to the window and hangs it from the window's top.
    void fitToWindow();

    QPointer<QWidget> window_;
    QPointer<QWidget> dim_;
    std::unique_ptr<SheetInputHold> hold_; // while asked to show over a window
    Icon icon_;
    bool fitting_ = false;
};

} // namespace qx::ui
