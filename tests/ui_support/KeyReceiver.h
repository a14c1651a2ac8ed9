#pragma once
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

// The window whose widget a key typed into `window` reaches (the key sent to the window as the
// platform sends it, whether or not the window is active), or nullptr when no widget gets it,
// as when Qt's modality blocks the window. A sheet modal to its window takes its keys: then
// this is the sheet. The key should be one that answers nothing (Shift, say).
inline QWidget* windowTakingKeys(QWindow* window, Qt::Key key = Qt::Key_Shift) {
    class Recorder : public QObject {
    public:
        QPointer<QWidget> reached;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && watched->isWidgetType() && !reached)
                reached = static_cast<QWidget*>(watched)->window();
            return false;
        }
    };
    Recorder recorder;
    qApp->installEventFilter(&recorder);
    QTest::keyClick(window, key);
    qApp->removeEventFilter(&recorder);
    return recorder.reached;
}
