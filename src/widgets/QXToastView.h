#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;

// A short message over the key window's content that removes itself: shown at once, faded out
// over 2 s starting 1.5 s after its creation (on the dispatch clock), then removed. It never
// takes a click from the window beneath. One process-wide slot names the newest toast; older
// toasts keep their own timers. A toast never covers a sheet: asked for while a sheet is key, it
// shows in the window the sheet hangs from, and there its text lies below every sheet shown.
class QXToastView : public QWidget {
public:
    static QXToastView* showTipMessageInWindow(const QString& text);
    // Stays until dismissed (hideHUD).
    static QXToastView* showActivityMessageInWindow(const QString& text);
    // Dismisses the toast in the slot, if any.
    static void hideHUD();
    static QXToastView* current();

    QXToastView(const QRect& frame, const QString& text, bool activity, QWidget* parent);

    // Fades the toast out over 2 s and removes it; a second call does nothing.
    void dismiss();
    bool isDismissing() const { return dismissing_; }
    QLabel* contentLabel() const { return contentLabel_; }
    // Moves the text below `area` (in the toast's coordinates) when it would lie in it, as far
    // down as the parent reaches.
    void keepClearOf(const QRect& area);
    static constexpr int kSheetGap = 16; // between a sheet's lower edge and the text

private:
    static QXToastView* show(const QString& text, bool activity);
    void config(const QString& text, bool activity);

    QLabel* contentLabel_ = nullptr;
    bool dismissing_ = false;
    static QPointer<QXToastView> slot_;
};
