#pragma once
#include "platform/ui/Animation.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

// The busy overlay over the key window's content: animated dots, a ring, a bar, jumping
// squares, a spinning image, or one line of text. Callable from any thread: every show and
// hide posts its work to the main queue, in order. The animated variants chain their phases
// until hideHUD. The phases run on the replaceable dispatch clock (Qt's animation framework
// keeps its own time), so their chain can be driven and checked without waiting.
class QXProgressHUD {
public:
    // One element's animation and the type its end is told apart by.
    struct Phase {
        qx::ui::Animation animation;
        QString animType;
    };

    static void showActivityPoint();
    static void showActivityRound();
    static void showActivityProgress();
    static void showActivityQuare();
    static void showActivityAnimationsImgURL(const QString& imageName);
    // Hidden again after `seconds` (only this text overlay: a later show is left alone).
    static void showTipMessage(const QString& text, long seconds);
    static void hideHUD();

    // The end of one element's animation: starts the next phase while the HUD runs.
    static void animationDidStop(const Phase& phase, bool finished);

    // Looking in (main thread): the overlay shown now, whether the animations run, the
    // animations started since the last show, the element views.
    static QWidget* overlay();
    static bool isRunning();
    static const std::vector<Phase>& startedAnimations();
    static std::vector<QWidget*> dots();
    static std::vector<QWidget*> squares();
    static QWidget* bar();
    static QWidget* ring();

private:
    static QWidget* customView();
    static void start(QWidget* element, const Phase& phase);
    static void animationPositionStart();
    static void animationPositionEnd();
    static void animationPositive();
    static void animationReverse();
    static void animationProgressStart();
    static void animationProgressEnd();
    static void animationQuareStart();
    static void animationQuareEnd();
    static void beatingAnimation(QWidget* square, long index, bool up);
};
