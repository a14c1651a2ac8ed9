#pragma once
#include <QColor>
#include <QPushButton>

// One of the title bar's round buttons (close, minimise, full screen): a filled circle with a
// one-pixel darker edge, painted by hand so the three buttons need no style sheet at each
// window's start.
class QXTitleBarButton : public QPushButton {
public:
    QXTitleBarButton(QColor fill, QColor edge, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor edge_;
};
