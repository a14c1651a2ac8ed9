#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;

// A short message over the key window's content that removes itself: shown at once, faded out
// over 2 s starting 1.5 s after its creation (on the dispatch clock), then removed. It never
// takes a click from the window beneath. One process-wide slot names the newest toast; older
// toasts keep their own timers.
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

private:
    static QXToastView* show(const QString& text, bool activity);
    void config(const QString& text, bool activity);

    QLabel* contentLabel_ = nullptr;
    bool dismissing_ = false;
    static QPointer<QXToastView> slot_;
};
