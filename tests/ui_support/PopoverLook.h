#pragma once
#include "platform/ui/Popover.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

// A shown pop-over's window has the thin look: a one-pixel grey edge right around its content,
// not the style's heavy grey panel (a band of grey six pixels wide around the content).
inline void expectThinPopoverFrame(QWidget* frame) {
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    if (auto* box = qobject_cast<QFrame*>(frame)) {
        EXPECT_EQ(box->frameShape(), QFrame::NoFrame);
    }
    ASSERT_NE(frame->layout(), nullptr);
    QApplication::processEvents();
    QImage image(frame->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    frame->render(&image);
    const QColor edge{QLatin1String(qx::ui::Popover::kEdgeColour)};
    const int w = image.width(), h = image.height();
    EXPECT_EQ(QColor(image.pixel(0, h / 2)), edge) << "left edge";
    EXPECT_EQ(QColor(image.pixel(w - 1, h / 2)), edge) << "right edge";
    EXPECT_EQ(QColor(image.pixel(w / 2, 0)), edge) << "top edge";
    EXPECT_EQ(QColor(image.pixel(w / 2, h - 1)), edge) << "bottom edge";
    // Inside the edge the content begins at once: no grey band.
    const QWidget* content =
        frame->layout()->count() ? frame->layout()->itemAt(0)->widget() : nullptr;
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->geometry().topLeft(), QPoint(1, 1));
    EXPECT_EQ(content->geometry().right(), w - 2);
}

// The pop-over's window lies inside the window of its anchor.
inline void expectInsideWindow(QWidget* frame, QWidget* anchor) {
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(anchor, nullptr);
    QWidget* top = anchor->window();
    const QRect window(top->mapToGlobal(QPoint(0, 0)), top->size());
    EXPECT_TRUE(window.contains(frame->geometry()))
        << "pop-over at x " << frame->geometry().x() << " width " << frame->width()
        << ", window at x " << window.x() << " width " << window.width();
}
