#include "platform/dispatch/Queue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Coordinates.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainLoopBridge.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/SheetInputHold.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/WindowController.h"
#include "ui_support/KeyReceiver.h"
#include "ui_support/PopoverLook.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qx::ui;

TEST(MainLoopBridge, BlocksQueuedOnTheMainQueueRunInTheQtLoop) {
    MainLoopBridge::install();
    QEventLoop loop;
    int ran = 0;
    // Queued from another queue: the waker posts the drain into the Qt loop, which quits.
    qx::dispatch::Queue::global()->async([&] {
        qx::dispatch::Queue::main()->async([&] {
            ++ran;
            loop.quit();
        });
    });
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); }); // a guard, not a wait
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_EQ(ran, 1);
    MainLoopBridge::uninstall();
}

TEST(Sheet, EndSheetRunsTheCompletionOnceWithItsCode) {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    auto* sheet = new QWidget;
    std::vector<ModalResponse> codes;
    Sheet::beginSheet(sheet, &parent, [&](ModalResponse c) { codes.push_back(c); });
    EXPECT_TRUE(Sheet::isSheet(sheet));
    EXPECT_EQ(Sheet::attachedSheet(&parent), sheet);
    Sheet::endSheet(sheet, 1);
    Sheet::endSheet(sheet, 5); // already ended: nothing
    EXPECT_EQ(codes, std::vector<ModalResponse>{1});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(Sheet::attachedSheet(&parent), nullptr);
}

namespace {
// A shown key window holding a focused text field and a "+" button that counts its clicks: what
// a sheet or an alert is modal to.
struct WindowBehind {
    QWidget window;
    QLineEdit* behind = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("+"), &window);
    int clicks = 0;
    QWindow* handle = nullptr;
    WindowBehind() {
        window.resize(400, 300);
        button->setGeometry(10, 200, 40, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        KeyWindow::makeKeyAndOrderFront(&window);
        behind->setFocus();
        handle = window.windowHandle();
    }
    void clickButton() const {
        QTest::mouseClick(handle, Qt::LeftButton, {}, button->geometry().center());
    }
};
} // namespace

// Modal to its window from the moment it is asked for, before the platform has activated it:
// keys addressed to the window go to the sheet's focus widget, its text field when it has none
// yet; clicks are refused; once the sheet ended the window takes its own input again.
TEST(Sheet, TheWindowsInputGoesToTheSheetUntilItEnds) {
    WindowBehind w;
    QWindow* window = w.handle;
    ASSERT_NE(window, nullptr);

    auto* sheet = new QDialog;
    auto* confirm = new QPushButton(QStringLiteral("确定"), sheet);
    confirm->setGeometry(0, 40, 80, 30);
    auto* field = new QLineEdit(sheet);
    field->setGeometry(0, 0, 200, 30);
    Sheet::beginSheet(sheet, &w.window);
    EXPECT_EQ(SheetInputHold::keyTarget(sheet), field);
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_B);
    w.clickButton();
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    EXPECT_EQ(w.behind->text(), QString());
    EXPECT_EQ(w.clicks, 0);
    EXPECT_EQ(sheet->focusWidget(), field);
    Sheet::endSheet(sheet, 1);

    QTest::keyClick(window, Qt::Key_C);
    w.clickButton();
    EXPECT_EQ(w.behind->text(), QStringLiteral("c"));
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    EXPECT_EQ(w.clicks, 1);
    delete sheet;
}

// Keys that reach an ended sheet (sent to it before the window system gave the keyboard back to
// the window) and text an input method commits to its field go to the window's focus widget, in
// order; a sheet shown again takes its keys itself.
TEST(Sheet, KeysStillAddressedToAnEndedSheetGoToItsWindow) {
    WindowBehind w;
    auto* sheet = new QDialog;
    auto* field = new QLineEdit(sheet);
    field->setGeometry(0, 0, 200, 30);
    Sheet::beginSheet(sheet, &w.window);
    field->setFocus();
    QWindow* sheetHandle = sheet->windowHandle();
    ASSERT_NE(sheetHandle, nullptr);
    QTest::keyClick(sheetHandle, Qt::Key_A);
    Sheet::endSheet(sheet, 1);

    QTest::keyClick(sheetHandle, Qt::Key_B);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(field, &commit);
    QTest::keyClick(sheetHandle, Qt::Key_C);
    EXPECT_EQ(w.behind->text(), QStringLiteral("b中文c"));
    EXPECT_EQ(field->text(), QStringLiteral("a"));

    Sheet::beginSheet(sheet, &w.window);
    field->setFocus();
    field->end(false);
    QTest::keyClick(sheetHandle, Qt::Key_D);
    EXPECT_EQ(field->text(), QStringLiteral("ad"));
    EXPECT_EQ(w.behind->text(), QStringLiteral("b中文c"));
    Sheet::endSheet(sheet, 1);
    delete sheet;
    QTest::keyClick(w.handle, Qt::Key_E);
    EXPECT_EQ(w.behind->text(), QStringLiteral("b中文ce"));
}

TEST(Sheet, CloseButtonCancelsAndDestructionAborts) {
    QWidget parent;
    parent.show();
    auto* sheet = new QWidget;
    std::vector<ModalResponse> codes;
    Sheet::beginSheet(sheet, &parent, [&](ModalResponse c) { codes.push_back(c); });
    sheet->close();
    EXPECT_EQ(codes, std::vector<ModalResponse>{ModalResponseCancel});

    auto* other = new QWidget;
    Sheet::beginSheet(other, &parent, [&](ModalResponse c) { codes.push_back(c); });
    delete other; // a shown sheet hides as it goes: that ends it
    EXPECT_EQ(codes, (std::vector<ModalResponse>{ModalResponseCancel, ModalResponseCancel}));
}

namespace {
class NamedController : public WindowController {
public:
    NamedController() : WindowController("NamedController") {}
    int loads = 0;

protected:
    QWidget* loadWindow() override {
        ++loads;
        auto* w = new QWidget;
        w->resize(200, 100);
        return w;
    }
};
} // namespace

TEST(WindowController, LoadsItsWindowOnceUnderTheNibName) {
    NamedController c;
    EXPECT_FALSE(c.isWindowLoaded());
    QWidget* w = c.window();
    EXPECT_EQ(c.window(), w);
    EXPECT_EQ(c.loads, 1);
    EXPECT_EQ(w->objectName(), QStringLiteral("NamedController"));
    QWidget parent;
    parent.show();
    ModalResponse got = 99;
    c.beginSheet(&parent, [&](ModalResponse r) { got = r; });
    c.endSheet(ModalResponseOK);
    EXPECT_EQ(got, ModalResponseOK);
}

TEST(KeyWindow, MadeKeyWindowIsFoundWhileShown) {
    QWidget window;
    KeyWindow::makeKeyAndOrderFront(&window);
    EXPECT_EQ(KeyWindow::keyWindow(), &window);
    EXPECT_EQ(KeyWindow::contentView(&window), &window);
    window.hide();
    if (!QApplication::activeWindow()) {
        EXPECT_EQ(KeyWindow::keyWindow(), nullptr);
    }
}

TEST(Alert, ButtonsAnswerByIndexAndTheHandlerRunsOnce) {
    QWidget window;
    window.show();
    auto alert = std::make_unique<Alert>();
    alert->setMessageText("Delete?");
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("取消");
    std::vector<ModalResponse> codes;
    alert->beginSheetModalForWindow(&window, [&](ModalResponse r) { codes.push_back(r); });
    ASSERT_NE(alert->messageBox(), nullptr);
    // A sheet on the window, modal to it: the window's keys go to the box.
    EXPECT_EQ(alert->messageBox()->parentWidget(), &window);
    EXPECT_TRUE(alert->messageBox()->isVisible());
    EXPECT_EQ(windowTakingKeys(window.windowHandle()), alert->messageBox());
    QList<QAbstractButton*> buttons = alert->messageBox()->buttons();
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : buttons)
        if (b->text() == QStringLiteral("取消")) cancel = b;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    alert.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(codes, std::vector<ModalResponse>{AlertSecondButtonReturn});
}

// An alert is modal to its window from the call on, before the platform has shown and
// activated it: Return typed into the window at once answers its first button and Escape its
// cancel button; other keys never reach the window's text field and its clicks are refused
// until the alert ends, after which the window has its input back.
TEST(Alert, TheWindowsInputGoesToTheAlertFromTheCallOn) {
    struct Case {
        Qt::Key key;
        ModalResponse answer;
    };
    for (const Case& c : {Case{Qt::Key_Return, AlertFirstButtonReturn},
                          Case{Qt::Key_Escape, AlertThirdButtonReturn}}) {
        SCOPED_TRACE(c.key);
        WindowBehind w;
        QWindow* handle = w.handle;
        ASSERT_NE(handle, nullptr);

        Alert alert;
        alert.setMessageText(QStringLiteral("是否保存修改？"));
        for (const char* title : {"保存", "不保存", "取消"})
            alert.addButtonWithTitle(QString::fromUtf8(title));
        std::vector<ModalResponse> codes;
        alert.beginSheetModalForWindow(&w.window, [&](ModalResponse r) { codes.push_back(r); });
        QPointer<QMessageBox> box = alert.messageBox();
        ASSERT_NE(box, nullptr);
        // The keys go to the box's default button, which answers Return; Escape, which the
        // button leaves, goes on to the box, whose escape button answers it.
        EXPECT_EQ(SheetInputHold::keyTarget(box), box->defaultButton());
        QTest::keyClick(handle, Qt::Key_X);
        w.clickButton();
        EXPECT_EQ(w.behind->text(), QString());
        EXPECT_EQ(w.clicks, 0);
        EXPECT_TRUE(codes.empty());

        QTest::keyClick(handle, c.key);
        EXPECT_EQ(codes, std::vector<ModalResponse>{c.answer});
        EXPECT_TRUE(!box || !box->isVisible()) << "ended (and closed, so maybe gone)";
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the dimming layer

        QTest::keyClick(handle, Qt::Key_C);
        w.clickButton();
        EXPECT_EQ(w.behind->text(), QStringLiteral("c"));
        EXPECT_EQ(w.clicks, 1);
        EXPECT_EQ(codes.size(), 1u) << "answered once";
    }
}

// The hold lasts as long as the box shows: hidden by other code, the alert gives the window its
// input back; a window destroyed under its alert leaves nothing behind (the handler answers a
// cancel once, and other windows take their keys).
TEST(Alert, TheHoldEndsWithTheBoxAndOutlivesNothing) {
    QWidget window;
    window.resize(400, 300);
    auto* behind = new QLineEdit(&window);
    window.show();
    behind->setFocus();
    Alert alert;
    alert.setMessageText(QStringLiteral("同步失败"));
    alert.beginSheetModalForWindow(&window, [](ModalResponse) {});
    ASSERT_NE(alert.messageBox(), nullptr);
    EXPECT_EQ(windowTakingKeys(window.windowHandle()), alert.messageBox());
    alert.messageBox()->hide();
    EXPECT_EQ(windowTakingKeys(window.windowHandle()), &window);
    QTest::keyClick(window.windowHandle(), Qt::Key_D);
    EXPECT_EQ(behind->text(), QStringLiteral("d"));

    auto* doomed = new QWidget;
    doomed->resize(300, 200);
    doomed->show();
    Alert second;
    second.setMessageText(QStringLiteral("会话已过期"));
    std::vector<ModalResponse> codes;
    second.beginSheetModalForWindow(doomed, [&](ModalResponse r) { codes.push_back(r); });
    ASSERT_NE(second.messageBox(), nullptr);
    delete doomed;
    EXPECT_EQ(second.messageBox(), nullptr);
    EXPECT_EQ(codes, std::vector<ModalResponse>{ModalResponseCancel});
    QTest::keyClick(window.windowHandle(), Qt::Key_E);
    EXPECT_EQ(behind->text(), QStringLiteral("de"));
}

TEST(Popover, TransientPopoverReportsItsCloseOnce) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    Popover popover;
    auto* content = new QWidget;
    content->setFixedSize(80, 40);
    popover.setContentView(content);
    int closes = 0;
    popover.setDidClose([&] { ++closes; });
    popover.showRelativeToRect(QRect(10, 10, 20, 20), &window, Popover::Edge::MaxY);
    ASSERT_TRUE(popover.isShown());
    EXPECT_TRUE(popover.window()->windowFlags() & Qt::Popup);
    popover.close();
    popover.close();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closes, 1);
}

// Every pop-over is a white panel with a one-pixel edge, and stays inside its anchor's window:
// hung from a button at the window's left edge (the folder button) or its right edge, a pop-over
// wider than the room beside the button moves in, not past the window's side.
TEST(Popover, ThinEdgeAndInsideTheAnchorsWindow) {
    QWidget window;
    window.setGeometry(200, 100, 600, 400);
    auto* left = new QWidget(&window);
    left->setGeometry(4, 10, 40, 24);
    auto* right = new QWidget(&window);
    right->setGeometry(560, 10, 36, 24);
    window.show();
    for (QWidget* anchor : {left, right}) {
        Popover popover;
        auto* content = new QWidget;
        content->setFixedSize(220, 120);
        content->setAutoFillBackground(true);
        popover.setContentView(content);
        popover.showRelativeToRect(QRect(), anchor, Popover::Edge::MaxY);
        expectThinPopoverFrame(popover.window());
        expectInsideWindow(popover.window(), anchor);
        EXPECT_GE(popover.window()->x(), window.x() + Popover::kWindowMargin);
        EXPECT_LE(popover.window()->geometry().right(),
                  window.geometry().right() - Popover::kWindowMargin);
        EXPECT_EQ(popover.window()->y(), anchor->mapToGlobal(QPoint(0, anchor->height())).y())
            << "below the anchor";
        // A content that grows is fitted and placed again.
        content->setFixedSize(260, 150);
        popover.fitToContent();
        EXPECT_EQ(popover.window()->size(), QSize(262, 152));
        expectInsideWindow(popover.window(), anchor);
        popover.close();
    }
}

// A pop-over with no room below the anchor in the window goes above it.
TEST(Popover, GoesAboveWhenTheWindowHasNoRoomBelow) {
    QWidget window;
    window.setGeometry(200, 100, 600, 300);
    auto* anchor = new QWidget(&window); // the screen has room below it, the window has not
    anchor->setGeometry(280, 240, 40, 24);
    window.show();
    Popover popover;
    auto* content = new QWidget;
    content->setFixedSize(200, 150);
    popover.setContentView(content);
    popover.showRelativeToRect(QRect(), anchor, Popover::Edge::MaxY);
    EXPECT_EQ(popover.window()->geometry().bottom(), anchor->mapToGlobal(QPoint(0, -1)).y());
    expectInsideWindow(popover.window(), anchor);
}

TEST(Images, PicksTheDoubleSizeVariantAtRatioTwo) {
    QTemporaryDir dir;
    QImage one(10, 8, QImage::Format_ARGB32);
    one.fill(Qt::red);
    QImage two(20, 16, QImage::Format_ARGB32);
    two.fill(Qt::blue);
    ASSERT_TRUE(one.save(dir.filePath("dot.png")));
    ASSERT_TRUE(two.save(dir.filePath("dot@2x.png")));
    Images::setSearchDirectory(dir.path().toStdString());
    const QPixmap p = Images::imageNamed("dot");
    ASSERT_FALSE(p.isNull());
    const bool doubled = qApp->devicePixelRatio() > 1;
    EXPECT_EQ(p.devicePixelRatio(), doubled ? 2.0 : 1.0);
    EXPECT_EQ(p.deviceIndependentSize(), QSizeF(10, 8));
    EXPECT_EQ(Images::iconNamed("dot").availableSizes().size(), 2);
    EXPECT_TRUE(Images::imageNamed("missing").isNull());
    Images::setSearchDirectory({});
}

TEST(Layer, KeyPathsReadAndWriteTheLayerProperties) {
    QWidget view;
    EXPECT_EQ(Layer::valueForKeyPath(&view, "opacity").toDouble(), 1.0);
    // The radius first: the model's styling finds its helper as the view's first child.
    EXPECT_TRUE(Layer::setValueForKeyPath(&view, "cornerRadius", 6));
    EXPECT_TRUE(Layer::setValueForKeyPath(&view, "opacity", 0.5));
    EXPECT_TRUE(Layer::setValueForKeyPath(&view, "transform.scale", 1.2));
    EXPECT_TRUE(Layer::setValueForKeyPath(&view, "transform.rotation.y", 3.0));
    EXPECT_TRUE(Layer::setValueForKeyPath(&view, "backgroundColor", QColor(Qt::green)));
    EXPECT_FALSE(Layer::setValueForKeyPath(&view, "bounds", 1.0));
    EXPECT_FALSE(Layer::setValueForKeyPath(&view, "opacity", QStringLiteral("much")));
    EXPECT_EQ(Layer::opacity(&view), 0.5);
    EXPECT_EQ(Layer::transform(&view).scale, 1.2);
    EXPECT_EQ(Layer::transform(&view).rotationY, 3.0);
    EXPECT_EQ(Layer::cornerRadius(&view), 6.0);
    EXPECT_EQ(Layer::backgroundColor(&view), QColor(Qt::green));
    Layer::setOpacity(&view, 7);
    EXPECT_EQ(Layer::opacity(&view), 1.0);
}

TEST(Layer, OpacityBlendsTheViewOverWhatLiesUnderIt) {
    QWidget under;
    under.resize(20, 20);
    Layer::setBackgroundColor(&under, Qt::white);
    QWidget over(&under);
    over.setGeometry(0, 0, 20, 20);
    Layer::setBackgroundColor(&over, Qt::black);
    auto centre = [&] { return under.grab().toImage().pixelColor(10, 10); };
    Layer::setOpacity(&over, 0.0);
    EXPECT_EQ(centre(), QColor(Qt::white)); // a transparent layer draws nothing
    Layer::setOpacity(&over, 0.5);
    EXPECT_NEAR(centre().red(), 128, 2);
    Layer::setOpacity(&over, 1.0);
    EXPECT_EQ(centre(), QColor(Qt::black));
}

TEST(Animator, RunsOnQtAnimationsWithRepeatsAndKeys) {
    QWidget view;
    Animation a = Animation::basic("opacity");
    a.fromValue = 1.0;
    a.toValue = 0.2;
    a.duration = 0.5;
    a.repeatCount = 2.5f;
    a.autoreverses = true;
    QAbstractAnimation* running = Animator::addAnimation(&view, a, "pulse");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->loopCount(), 3);
    EXPECT_EQ(running->duration(), 1000); // forward and back
    EXPECT_EQ(Animator::animationForKey(&view, "pulse"), running);
    // A second animation under the same key replaces the first.
    Animation k = Animation::keyframe("transform.rotation");
    k.values = {0.1, -0.1, 0.0};
    QAbstractAnimation* second = Animator::addAnimation(&view, k, "pulse");
    EXPECT_EQ(Animator::animationForKey(&view, "pulse"), second);
    EXPECT_EQ(second->duration(), 250);
    Animator::removeAllAnimations(&view);
    EXPECT_EQ(Animator::animationForKey(&view, "pulse"), nullptr);
    EXPECT_EQ(Animator::addAnimation(&view, Animation::basic("frame"), "x"), nullptr);
}

TEST(Coordinates, UnflippedViewsCountFromTheBottom) {
    QWidget parent;
    parent.resize(200, 100);
    auto* child = new QWidget(&parent);
    Coordinates::setFlipped(&parent, false);
    Coordinates::setFrame(child, QRectF(10, 20, 30, 40));
    EXPECT_EQ(child->geometry(), QRect(10, 40, 30, 40));
    EXPECT_EQ(Coordinates::frame(child), QRectF(10, 20, 30, 40));
    EXPECT_EQ(Coordinates::flipPoint(QPointF(5, 30), 100), QPointF(5, 70));
    Coordinates::setFlipped(&parent, true);
    EXPECT_EQ(Coordinates::frame(child), QRectF(10, 40, 30, 40));
}

TEST(Sheet, ADialogEndedByItsOwnButtonsStillCompletesOnce) {
    QWidget parent;
    parent.show();
    std::vector<ModalResponse> codes;
    auto* accepted = new QDialog;
    Sheet::beginSheet(accepted, &parent, [&](ModalResponse c) { codes.push_back(c); });
    accepted->accept();
    auto* rejected = new QDialog;
    Sheet::beginSheet(rejected, &parent, [&](ModalResponse c) { codes.push_back(c); });
    rejected->reject();
    auto* plain = new QWidget;
    Sheet::beginSheet(plain, &parent, [&](ModalResponse c) { codes.push_back(c); });
    plain->hide();
    Sheet::endSheet(plain, 7); // already ended
    EXPECT_EQ(codes, (std::vector<ModalResponse>{ModalResponseOK, ModalResponseCancel,
                                                 ModalResponseCancel}));
}

TEST(StatusItem, ClickRunsTheActionAndNoTrayShowsNothing) {
    StatusItem item;
    int clicks = 0;
    item.setAction([&] { ++clicks; });
    item.setToolTip(QStringLiteral("便签"));
    item.performClick();
    emit item.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit item.trayIcon()->activated(QSystemTrayIcon::Context); // the menu, not the action
    EXPECT_EQ(clicks, 2);
    item.setVisible(true);
    EXPECT_EQ(item.isVisible(), StatusItem::isAvailable());
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("便签"));
}
