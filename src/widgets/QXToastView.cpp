#include "widgets/QXToastView.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Coordinates.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Sheet.h"
#include "widgets/QXClockAnimation.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

using namespace std::chrono_literals;

QPointer<QXToastView> QXToastView::slot_;

QXToastView* QXToastView::showTipMessageInWindow(const QString& text) {
    return show(text, false);
}

QXToastView* QXToastView::showActivityMessageInWindow(const QString& text) {
    return show(text, true);
}

QXToastView* QXToastView::current() {
    return slot_.data();
}

void QXToastView::hideHUD() {
    if (slot_) slot_->dismiss();
}

QXToastView* QXToastView::show(const QString& text, bool activity) {
    QWidget* window = qx::ui::KeyWindow::keyWindow();
    // A sheet's text is what its user is reading: the toast goes to the window the sheet hangs
    // from (not over the sheet's question), below the sheets shown there.
    if (QWidget* under = qx::ui::Sheet::windowUnder(window)) window = under;
    QWidget* content = qx::ui::KeyWindow::contentView(window);
    QRect frame;
    if (content) {
        int w = content->width(), h = content->height();
        // The activity toast's frame is measured as the platform's content view counts, from
        // the bottom: its lower edge at half the height, 300 high.
        frame = activity ? qx::ui::Coordinates::flipRect(QRectF(0, h * 0.5, w, 300), h).toRect()
                         : QRect(0, 0, w, h);
    }
    auto* toast = new QXToastView(frame, text, activity, content);
    slot_ = toast;
    if (content) {
        std::vector<QWidget*> sheets = qx::ui::Sheet::sheetsOver(window);
        std::sort(sheets.begin(), sheets.end(), [](QWidget* a, QWidget* b) {
            return a->geometry().bottom() < b->geometry().bottom();
        });
        for (QWidget* sheet : sheets)
            toast->keepClearOf(
                QRect(toast->mapFromGlobal(sheet->geometry().topLeft()), sheet->size()));
        toast->raise();
        toast->QWidget::show();
    }
    return toast;
}

void QXToastView::keepClearOf(const QRect& area) {
    QRect label = contentLabel_->geometry();
    if (!label.intersects(area)) return;
    // As far down as the window reaches; the toast (which takes no clicks) grows to hold it.
    const int room = parentWidget() ? parentWidget()->height() - y() : height();
    label.moveTop(std::max(0, std::min(area.bottom() + 1 + kSheetGap, room - label.height())));
    if (label.bottom() >= height()) resize(width(), label.bottom() + 1);
    contentLabel_->setGeometry(label);
}

QXToastView::QXToastView(const QRect& frame, const QString& text, bool activity, QWidget* parent)
    : QWidget(parent) {
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    config(text, activity);
}

void QXToastView::config(const QString& text, bool activity) {
    const int W = width();
    contentLabel_ = new QLabel(text, this);
    QFont font = contentLabel_->font();
    font.setPixelSize(15);
    contentLabel_->setFont(font);
    contentLabel_->setAlignment(Qt::AlignCenter);
    contentLabel_->setWordWrap(true);
    // The label fits the text wrapped to the toast's width less 20 on each side; a long text
    // grows the label downwards instead of being cut.
    const int maxWidth = std::max(W - 40, 1);
    QRect fit = QFontMetrics(font).boundingRect(QRect(0, 0, maxWidth, 100000),
                                                Qt::TextWordWrap | Qt::AlignCenter, text);
    int labelWidth = std::min(fit.width(), maxWidth) + 20;
    int radius = text.contains('\n') ? 10 : 7;
    contentLabel_->setProperty("cornerRadius", radius);
    contentLabel_->setStyleSheet(
        QStringLiteral("QLabel{color:#FFFFFF;background:#808080;border:2px solid #808080;"
                       "border-radius:%1px;padding:0 8px;}")
            .arg(radius));
    // Centred horizontally on the toast (the label is 20 wider than the text it fits).
    contentLabel_->setGeometry((W - labelWidth) / 2, 20, labelWidth, fit.height() + 20);
    if (activity) return;
    QPointer<QXToastView> self(this);
    qx::dispatch::Queue::main()->after(1500ms, [self] {
        if (self) self->dismiss();
    });
}

void QXToastView::dismiss() {
    if (dismissing_) return;
    dismissing_ = true;
    QPointer<QXToastView> self(this);
    QXClockAnimation::start(
        this, qx::ui::Layer::opacity(this), 0.0, 2000ms,
        [self](double alpha) {
            if (self) qx::ui::Layer::setOpacity(self, alpha);
        },
        [self] {
            if (!self) return;
            self->hide();
            self->setParent(nullptr);
            self->deleteLater();
        });
}
