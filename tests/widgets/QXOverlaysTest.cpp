/*
 * Checks two kinds of overlay on the key window: toasts, which are returned to the caller at once,
 * and a progress display, whose static calls are queued and take effect only when the main thread
 * handles its events. Toast tests follow a widget through display, fade and deletion by advancing
 * time in steps. Progress tests read the record of started animations, which grows by one entry
 * per element whenever a phase begins. Since the progress state is static, it outlives a single
 * test and the fixture hides it at the end.
 */
#include "platform/ui/Layer.h"
#include "widgets/QXProgressHUD.h"
#include "widgets/QXToastView.h"

#include "WidgetTestSupport.h"

#include <QLabel>
#include <QThread>

#include <thread>

using namespace std::chrono_literals;

namespace {

class ToastTest : public ClockTest {};

TEST_F(ToastTest, CentredOverTheContentAndGoneByItself) {
    auto window = keyWindow(400, 300);
    // The toast deletes itself, so it is held in a QPointer that becomes null instead of dangling.
    QPointer<QXToastView> toast = QXToastView::showTipMessageInWindow("保存成功");
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->parentWidget(), window.get());
    EXPECT_EQ(toast->geometry(), QRect(0, 0, 400, 300));
    EXPECT_TRUE(toast->isVisible());
    // The toast covers the whole window, so without this attribute it would swallow clicks meant
    // for the content below.
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    QRect label = toast->contentLabel()->geometry();
    EXPECT_NEAR(label.center().x(), 200, 1);
    EXPECT_EQ(label.y(), 20);
    EXPECT_EQ(toast->contentLabel()->property("cornerRadius").toInt(), 7);

    advance(1400ms);
    // Checks at 1.4 s and 1.6 s bracket the moment at which the fade begins.
    EXPECT_FALSE(toast->isDismissing());
    advance(200ms); // 1.6 s: fading
    ASSERT_TRUE(toast);
    EXPECT_TRUE(toast->isDismissing());
    advance(1000ms);
    ASSERT_TRUE(toast);
    // At 2.6 s the opacity must lie strictly between the ends, which rules out a toast that
    // vanishes in one step.
    EXPECT_GT(qx::ui::Layer::opacity(toast), 0.0);
    EXPECT_LT(qx::ui::Layer::opacity(toast), 1.0);
    advance(1100ms); // 3.7 s: faded and removed
    EXPECT_FALSE(toast);
}

TEST_F(ToastTest, NewerToastTakesTheSlotAndBothLeaveOnTheirOwnTimers) {
    auto window = keyWindow();
    QPointer<QXToastView> first = QXToastView::showTipMessageInWindow("第一条");
    advance(1000ms);
    QPointer<QXToastView> second = QXToastView::showTipMessageInWindow("第二条\n两行");
    // current() moves to the newer toast immediately, while the older one stays visible and keeps
    // its own timer.
    EXPECT_EQ(QXToastView::current(), second.data());
    EXPECT_TRUE(first && first->isVisible());
    // A text with a line break gets a radius of 10, where the single line in the test above gets
    // 7.
    EXPECT_EQ(second->contentLabel()->property("cornerRadius").toInt(), 10);
    advance(2600ms); // first: 3.6 s old, gone; second: 2.6 s old, fading
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isDismissing());
    // The second toast is now 3.6 s old, the same age at which the first was found gone.
    advance(1000ms);
    EXPECT_FALSE(second);
}

TEST_F(ToastTest, ActivityToastStaysUntilHidden) {
    // The frame is measured from the bottom of the content: its lower edge at half the height.
    struct Case {
        int width, height;
        QRect frame;
    };
    // For a height of 800 the lower edge is at 400 and the top at 400 - 300 = 100. For 300 the
    // edge is at 150, so the top lands at -150, above the window, and is not clamped.
    const Case cases[] = {{400, 800, QRect(0, 100, 400, 300)},
                          {400, 600, QRect(0, 0, 400, 300)},
                          {400, 300, QRect(0, -150, 400, 300)}};
    for (const auto& c : cases) {
        auto window = keyWindow(c.width, c.height);
        QPointer<QXToastView> toast = QXToastView::showActivityMessageInWindow("加载中");
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->geometry(), c.frame) << c.height;
        // QRect::bottom() is top + height - 1, so 1 is added to get the real edge: 100 + 300 - 1 +
        // 1 = 400.
        EXPECT_EQ(toast->geometry().bottom() + 1, c.height / 2) << c.height;
        QXToastView::hideHUD();
        // Hiding starts a fade and does not delete at once, so time must pass before the pointer
        // is null.
        advance(2100ms);
        EXPECT_FALSE(toast);
    }
    auto window = keyWindow(400, 300);
    QPointer<QXToastView> toast = QXToastView::showActivityMessageInWindow("加载中");
    // A tip would be gone within 3.7 s; surviving 5 s shows that no timer runs for this kind.
    advance(5000ms);
    ASSERT_TRUE(toast);
    QXToastView::hideHUD();
    QXToastView::hideHUD(); // a second dismissal changes nothing
    advance(2100ms);
    EXPECT_FALSE(toast);
}

// A long text wraps within the window and the label grows instead of cutting it.
TEST_F(ToastTest, LongTextWrapsAndIsNotCut) {
    auto window = keyWindow(300, 300);
    QString text = QString("网络连接失败，请检查网络设置后重试。").repeated(4);
    QXToastView* toast = QXToastView::showTipMessageInWindow(text);
    QLabel* label = toast->contentLabel();
    // The label keeps a margin of at least 10 on both sides, so it may be 280 wide at most.
    EXPECT_LE(label->width(), 300 - 20);
    EXPECT_GE(label->x(), 10);
    EXPECT_GT(label->height(), 3 * label->fontMetrics().lineSpacing());
    // heightForWidth gives the height that the wrapped text needs at the actual width; a smaller
    // label would cut off lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

TEST_F(ToastTest, WithoutAKeyWindowTheFrameIsZeroAndNothingBreaks) {
    QPointer<QXToastView> toast = QXToastView::showTipMessageInWindow("无窗口");
    ASSERT_TRUE(toast);
    // With no window to measure, a toast is still returned, with no size, and it goes through the
    // same timed removal.
    EXPECT_EQ(toast->geometry().size(), QSize(0, 0));
    advance(3600ms);
    EXPECT_FALSE(toast);
}

class HUDTest : public ClockTest {
protected:
    // Hiding comes before the base class is torn down, so that a running chain of phases does not
    // carry over into the next test.
    void TearDown() override {
        QXProgressHUD::hideHUD();
        ClockTest::TearDown();
    }
    // Returns the labels in the order the animations were started. A label is the phase name,
    // followed by the element index where a phase covers several elements, as in "positionStart
    // 5".
    static QStringList types() {
        QStringList out;
        for (const auto& a : QXProgressHUD::startedAnimations())
            out << a.animType;
        return out;
    }
};

TEST_F(HUDTest, DotsChainTheirPhasesUntilHidden) {
    auto window = keyWindow(400, 300);
    QXProgressHUD::showActivityPoint();
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr); // posted to the main queue
    settle();
    QWidget* overlay = QXProgressHUD::overlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->parentWidget(), window.get());
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 400, 300));
    ASSERT_EQ(QXProgressHUD::dots().size(), 6u);
    EXPECT_EQ(QXProgressHUD::dots()[0]->geometry(), QRect(110, 135, 15, 15));
    const auto& first = QXProgressHUD::startedAnimations();
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[5].animation.keyPath, "transform.translation.x");
    // In the first phase the last dot moves by its index times the spacing, 5 x 30 = 150.
    EXPECT_EQ(first[5].animation.toValue->toDouble(), 150);
    EXPECT_EQ(first[5].animation.duration, 2.0);
    EXPECT_EQ(first[5].animType, "positionStart 5");
    EXPECT_FALSE(first[5].animation.removedOnCompletion);

    advance(2100ms); // the first phase ends: the dots cross over in 3 s
    QStringList started = types();
    ASSERT_EQ(started.size(), 12);
    EXPECT_EQ(started[6], "positionEnd 0");
    // The second phase mirrors the first: dot 0 now heads for 150 and dot 5 for 0. Its entries
    // follow the six of the first phase, so they have indexes 6 to 11.
    EXPECT_EQ(QXProgressHUD::startedAnimations()[6].animation.toValue->toDouble(), 150);
    EXPECT_EQ(QXProgressHUD::startedAnimations()[11].animation.toValue->toDouble(), 0);
    EXPECT_EQ(QXProgressHUD::startedAnimations()[11].animation.duration, 3.0);
    EXPECT_LT(QXProgressHUD::dots()[0]->x(), 110 + 10); // just left 0 x 30, heading for 150
    advance(1500ms);
    // About 1.6 s into the 3 s crossing the dot must be clearly under way, more than 30 from its
    // start.
    EXPECT_GT(QXProgressHUD::dots()[0]->x(), 110 + 30);
    advance(1600ms);
    // After 2100 + 1500 + 1600 = 5200 ms both phases, 2 s and 3 s, are over, and the cycle has
    // begun again with six more entries.
    EXPECT_EQ(types().size(), 18);
    EXPECT_EQ(types()[12], "positionStart 0");

    QXProgressHUD::hideHUD();
    settle();
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr);
    EXPECT_FALSE(QXProgressHUD::isRunning());
    // Longer than a whole 5 s cycle, so a chain that survived the hide would have added entries by
    // now.
    advance(6000ms);
    EXPECT_EQ(types().size(), 18); // no further phase
}

TEST_F(HUDTest, VariantsCarryTheirKeyPathsAndValues) {
    auto window = keyWindow(400, 300);
    // One row per variant. The type is the label of the last element in the first phase, and next
    // is the label of the first element in the second phase, expected once phaseSeconds have
    // passed.
    struct Case {
        void (*show)();
        std::size_t count;
        const char* keyPath;
        double to;
        double duration;
        const char* type;
        int phaseSeconds;
        const char* next;
        int cornerAlpha; // of each element's top-left pixel; -1: not checked
    };
    const Case cases[] = {
        {&QXProgressHUD::showActivityRound, 1, "strokeEnd", 1, 3, "strokeEnd", 3, "strokeStart",
         -1},
        {&QXProgressHUD::showActivityProgress, 1, "transform.scale.x", 10, 2, "progressStart", 2,
         "progressEnd", -1},
        // Square corners: the colour reaches the corner pixel.
        {&QXProgressHUD::showActivityQuare, 5, "transform.translation.y", -30, 1, "quareStart 4", 1,
         "quareEnd 0", 255},
    };
    for (const auto& c : cases) {
        c.show();
        settle();
        if (c.cornerAlpha >= 0) {
            const auto elements = QXProgressHUD::overlay()->findChildren<QWidget*>();
            // findChildren searches the whole subtree, so this also requires that the elements
            // have no child widgets of their own.
            ASSERT_EQ(elements.size(), qsizetype(c.count)) << c.type;
            for (QWidget* element : elements) {
                QImage image(element->size(), QImage::Format_ARGB32_Premultiplied);
                // Starting from a transparent image, a corner pixel is opaque only if the element
                // painted it; a rounded corner would leave alpha 0 there.
                image.fill(Qt::transparent);
                element->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                EXPECT_EQ(image.pixelColor(0, 0).alpha(), c.cornerAlpha) << c.type;
                EXPECT_EQ(image.pixelColor(0, 0).rgb(), QColor("#6F85FF").rgb()) << c.type;
            }
        }
        const auto& anims = QXProgressHUD::startedAnimations();
        // The record is not emptied by hiding, as the dots test shows with its 18 entries. An
        // exact count here therefore means that a new show starts a fresh record.
        ASSERT_EQ(anims.size(), c.count) << c.type;
        EXPECT_EQ(anims.back().animation.keyPath, c.keyPath);
        EXPECT_EQ(anims.back().animation.toValue->toDouble(), c.to) << c.type;
        EXPECT_EQ(anims.back().animation.duration, c.duration);
        EXPECT_EQ(anims.back().animType, c.type);
        advance(std::chrono::milliseconds(c.phaseSeconds * 1000 + 100));
        // Guards the index below: entry number count exists only once the second phase has
        // started.
        ASSERT_GT(QXProgressHUD::startedAnimations().size(), c.count) << c.type;
        EXPECT_EQ(QXProgressHUD::startedAnimations()[c.count].animType, c.next);
        QXProgressHUD::hideHUD();
        settle();
    }
}

TEST_F(HUDTest, ImageSpinsWithoutEndUntilHidden) {
    auto window = keyWindow(400, 300);
    QXProgressHUD::showActivityAnimationsImgURL("widgets/spinner");
    settle();
    ASSERT_TRUE(QXProgressHUD::overlay());
    auto children = QXProgressHUD::overlay()->findChildren<QWidget*>();
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0]->geometry(), QRect(200, 90, 60, 60)); // origin at the centre, y up
    ASSERT_EQ(QXProgressHUD::startedAnimations().size(), 1u);
    EXPECT_EQ(QXProgressHUD::startedAnimations()[0].animation.keyPath, "transform.rotation.z");
    advance(7000ms); // past two turns: still turning
    // A turn takes 3 s, so 7 s are two turns and a third, and the angle is a third of 2 pi, about
    // 2.09. The tolerance leaves room for the timing of steps.
    EXPECT_NEAR(children[0]->property("transform.rotation.z").toDouble(), 6.2831855 / 3, 0.3);
    QXProgressHUD::hideHUD();
    advance(4000ms);
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr);
}

TEST_F(HUDTest, TipMessageHidesOnlyItself) {
    auto window = keyWindow(400, 300);
    QXProgressHUD::showTipMessage("请稍候", 2);
    settle();
    auto* label = QXProgressHUD::overlay()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    // The label spans the window and is centred in height: (300 - 60) / 2 = 120.
    EXPECT_EQ(label->geometry(), QRect(0, 120, 400, 60));
    advance(2100ms);
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr);

    QXProgressHUD::showTipMessage("第一", 2);
    advance(1000ms);
    QXProgressHUD::showActivityPoint(); // shown before the tip's time is up
    // The tip began 2.5 s ago, so its 2 s limit passed while the dots were shown. Its timer must
    // not take down an overlay that is no longer its own.
    advance(1500ms);
    EXPECT_NE(QXProgressHUD::overlay(), nullptr);
    EXPECT_TRUE(QXProgressHUD::isRunning());
}

// A second show replaces the overlay: no first overlay stays behind on the window.
TEST_F(HUDTest, SecondShowReplacesTheOverlay) {
    auto window = keyWindow(400, 300);
    QXProgressHUD::showActivityPoint();
    QXProgressHUD::showActivityRound();
    // Both shows are still queued at this point and run one after the other here.
    settle();
    int overlays = 0;
    for (auto* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        overlays += child->isVisible();
    EXPECT_EQ(overlays, 1);
    ASSERT_TRUE(QXProgressHUD::ring());
    QXProgressHUD::hideHUD();
    settle();
    // The count above ignores hidden widgets, so this also makes sure that no hidden overlay
    // remains a child of the window.
    EXPECT_TRUE(window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

// Shows and hides from another thread run on the main queue, in the order posted.
TEST_F(HUDTest, CallsFromAnotherThreadRunInOrderOnTheMainThread) {
    auto window = keyWindow(400, 300);
    std::thread worker([] {
        QXProgressHUD::showActivityPoint();
        QXProgressHUD::hideHUD();
        QXProgressHUD::showActivityQuare();
    });
    // Joining first guarantees that all three calls are queued before the main thread handles
    // events.
    worker.join();
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr); // nothing ran off the main thread
    settle();
    // The final show decides the outcome. Had the hide run last there would be no overlay, and had
    // the first show run last there would be no squares.
    ASSERT_TRUE(QXProgressHUD::overlay());
    EXPECT_EQ(QXProgressHUD::overlay()->thread(), QThread::currentThread());
    EXPECT_EQ(QXProgressHUD::squares().size(), 5u);
    EXPECT_TRUE(QXProgressHUD::isRunning());
}

TEST_F(HUDTest, HideWithNothingShownAndWithoutKeyWindow) {
    QXProgressHUD::hideHUD();
    settle();
    EXPECT_EQ(QXProgressHUD::overlay(), nullptr);
    QXProgressHUD::showActivityPoint();
    settle();
    ASSERT_TRUE(QXProgressHUD::overlay());
    // Without a key window the overlay is still created, but with an empty rectangle at the
    // origin.
    EXPECT_EQ(QXProgressHUD::overlay()->geometry(), QRect());
}

} // namespace
