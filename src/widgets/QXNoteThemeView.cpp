#include "widgets/QXNoteThemeView.h"

#include "model/QXProjectConfigTools.h"
#include "model/ui/QXColorUI.h"

#include <QMouseEvent>
#include <QPushButton>

namespace {

const qx::Array& themes() {
    static const qx::Array none;
    auto config = QXProjectConfigTools::configTools();
    return config->ensureThemeResource() ? *config->themeArray : none;
}

} // namespace

QXNoteThemeView::QXNoteThemeView(const QRect& frame, const QString& theme, ThemeBlock themeBlock,
                                 QWidget* parent)
    : QWidget(parent), theme_(theme), themeBlock_(std::move(themeBlock)) {
    setGeometry(frame);
    // Without a layout the view has no size hint: a menu (its only host) would lay it out 0
    // wide, and its submenu would open as an empty sliver. The frame is its size.
    setMinimumSize(frame.size());
    createListColorBtn();
}

void QXNoteThemeView::createListColorBtn() {
    // The old squares go later: this runs inside a square's own click.
    for (auto* button : buttons_)
        button->hide(), button->deleteLater();
    buttons_.clear();
    int x = 5, y = 5;
    for (std::size_t i = 0; i < themes().size(); ++i) {
        const qx::Value& entry = themes()[i];
        const QString name = QString::fromStdString(entry["theme"].stringOr());
        const QColor background = QXColorUI::hexStringToColor(entry["color_bg"].stringOr());
        const QColor label = QXColorUI::hexStringToColor(entry["color_border_sel"].stringOr());
        auto* button = new QPushButton(this);
        const bool current = !theme_.isEmpty() && name == theme_;
        button->setText(current ? QStringLiteral("当前") : QString());
        button->setProperty("tag", int(100 + i));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(name);
        // A hairline in the label colour keeps white squares visible on a white menu.
        button->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;"
                           "border-radius:2px;font-size:9px;padding:0;}")
                .arg(background.name(), label.name(),
                     current ? label.name() : background.darker(112).name()));
        connect(button, &QPushButton::clicked, this, [this, i] { colorBtnEvent(int(100 + i)); });
        button->setGeometry(x, y, 30, 30);
        if (x + 30 > width()) {
            y += 35;
            x = 5;
            button->setGeometry(x, y, 30, 30);
        }
        x += 35;
        button->show();
        buttons_.push_back(button);
    }
}

void QXNoteThemeView::colorBtnEvent(int tag) {
    const std::size_t index = std::size_t(tag - 100);
    if (tag < 100 || index >= themes().size()) return;
    theme_ = QString::fromStdString(themes()[index]["theme"].stringOr());
    if (themeBlock_) themeBlock_(theme_);
    createListColorBtn();
}

void QXNoteThemeView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
