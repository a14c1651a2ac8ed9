/*
 * Keeps a widget's alpha in a dynamic property and mirrors it in an opacity effect, so the value
 * can still be read once the effect is gone.
 */
#include "widgets/QXWidgetAlpha.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

void QXWidgetAlpha::setAlpha(QWidget* view, double alpha) {
    if (!view) return;
    alpha = std::clamp(alpha, 0.0, 1.0);
    view->setProperty("qxAlpha", alpha);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (alpha >= 1.0) {
        if (effect) view->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        // The widget takes ownership of the effect and deletes a graphics effect of another kind
        // it had before.
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

double QXWidgetAlpha::alpha(const QWidget* view) {
    if (!view) return 0;
    auto value = view->property("qxAlpha");
    return value.isValid() ? value.toDouble() : 1.0;
}
