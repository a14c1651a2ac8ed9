// Pages swapped inside one window, and the shake of a refused form.
#include "widgets/QXPageHost.h"
#include "widgets/QXShake.h"

#include "WidgetTestSupport.h"

#include <QLineEdit>
#include <QPointer>

#include <set>

using namespace std::chrono_literals;

namespace {

// A page with one field; it counts the live pages so a test sees when one is let go.
class FieldPage : public qx::ui::ViewController {
public:
    explicit FieldPage(std::string name) : ViewController(std::move(name)) { ++alive; }
    ~FieldPage() override { --alive; }
    // Null until loadView has run, and null again once the view is destroyed, because the field is
    // a child of that view. Tests use it only after the page has been shown.
    QPointer<QLineEdit> field;
    static int alive;

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;
        field = new QLineEdit(view);
        return view;
    }
};
int FieldPage::alive = 0;

class PageHostTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        host = std::make_unique<QXPageHost>(window.get());
        // Records the names in the order the host reports them, so tests can check both which
        // pages left and in what sequence.
        host->pageWillLeave = [this](const QXPageHost::Page& page) {
            left.push_back(page->nibName());
        };
        window->show();
    }
    // The host lets go of its pages first, then the window goes, and settle() carries out deferred
    // releases before the live pages are counted. Resetting an empty pointer does nothing, so a
    // test may already have destroyed both.
    void TearDown() override {
        host.reset();
        window.reset();
        settle();
        EXPECT_EQ(FieldPage::alive, 0);
        ClockTest::TearDown();
    }
    static std::shared_ptr<FieldPage> page(const char* name) {
        return std::make_shared<FieldPage>(name);
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<QXPageHost> host;
    std::vector<std::string> left;
};

TEST_F(PageHostTest, APushedPageComesBackAsItWasAndTheLeftPageGoesAfterTheTurn) {
    auto list = page("list");
    host->setContentViewController(list, false);
    list->field->setText("typed before");
    EXPECT_EQ(list->view()->geometry(), QRect(0, 0, 400, 300));

    // A weak pointer watches the page without keeping it alive. Once the inner scope ends, the
    // test holds no strong reference, so the page lives only as long as the host side needs it.
    std::weak_ptr<FieldPage> details;
    {
        auto shown = page("details");
        details = shown;
        host->pushPage(shown);
    }
    EXPECT_TRUE(list->view()->isHidden());
    EXPECT_EQ(list->view()->parentWidget(), window.get()) << "kept in the window";
    EXPECT_EQ(host->pages().size(), 2u);

    ASSERT_TRUE(host->popPage());
    EXPECT_EQ(host->contentViewController(), list);
    EXPECT_TRUE(list->view()->isVisible());
    EXPECT_EQ(list->field->text(), "typed before");
    EXPECT_EQ(left, std::vector<std::string>{"details"});
    EXPECT_FALSE(details.expired()) << "it may be running the action that replaced it";
    settle();
    EXPECT_TRUE(details.expired());
    EXPECT_FALSE(host->popPage()) << "nothing below the first page";
}

TEST_F(PageHostTest, ReplacingLeavesThePageAndGoingBackToAHeldPageLeavesAllAboveIt) {
    auto first = page("first");
    host->setContentViewController(first, false);
    // Setting a page that is not in the stack replaces the top one, so the count stays at 1,
    // whereas pushPage adds to it.
    host->setContentViewController(page("second"), false); // replaces first
    EXPECT_EQ(left, std::vector<std::string>{"first"});
    EXPECT_EQ(host->pages().size(), 1u);
    EXPECT_EQ(first->view()->parentWidget(), nullptr) << "its view went back to its page";

    auto base = host->contentViewController();
    host->pushPage(page("third"));
    host->pushPage(page("fourth"));
    // This page is already in the stack, so the host goes back to it: the pages above leave from
    // the top down, fourth before third.
    host->setContentViewController(base, false);
    EXPECT_EQ(left, (std::vector<std::string>{"first", "fourth", "third"}));
    EXPECT_EQ(host->pages(), std::vector<QXPageHost::Page>{base});
    settle();
    EXPECT_EQ(FieldPage::alive, 2); // `first` (held here) and the page shown
}

TEST_F(PageHostTest, TheShownPageFollowsTheWindowSize) {
    auto shown = page("shown");
    host->setContentViewController(shown, false);
    window->resize(520, 410);
    // Checked without settling, so the page must follow within the resize itself.
    EXPECT_EQ(shown->view()->geometry(), QRect(0, 0, 520, 410));
}

TEST_F(PageHostTest, AWindowClosedWithItsPagesLeavesNothingBehind) {
    host->setContentViewController(page("a"), false);
    host->pushPage(page("b"));
    // The reverse of the order in TearDown: the host still holds pages whose views have been
    // destroyed with the window, and must cope with that when it is released.
    window.reset(); // the views go with the window
    host.reset();
    settle();
    EXPECT_EQ(FieldPage::alive, 0);
}

// The argument is progress from 0 to 1, and anything outside gives 0. Swings alternate, full left
// at 1/8 and full right at 2/8, and have shrunk to under half the amplitude by 7/8.
TEST(ShakeOffsets, SwingsShrinkAndEndAtRest) {
    EXPECT_EQ(QXShake::offsetAt(0), 0);
    EXPECT_EQ(QXShake::offsetAt(1), 0);
    EXPECT_EQ(QXShake::offsetAt(1.0 / 8), -QXShake::kAmplitude);
    EXPECT_EQ(QXShake::offsetAt(2.0 / 8), QXShake::kAmplitude);
    EXPECT_LT(std::abs(QXShake::offsetAt(7.0 / 8)), QXShake::kAmplitude / 2);
    EXPECT_EQ(QXShake::offsetAt(-3), 0);
    EXPECT_EQ(QXShake::offsetAt(7), 0);
}

class ShakeTest : public ClockTest {};

TEST_F(ShakeTest, TheViewSwingsAndComesBackToRestEvenWhenShakenAgain) {
    QWidget window;
    window.resize(300, 200);
    auto* field = new QLineEdit(&window);
    field->move(50, 80);
    window.show();
    int finished = 0;
    QXShake::shake(field, [&] { ++finished; });
    EXPECT_TRUE(QXShake::isShaking(field));
    std::set<int> xs;
    // Samples the first 200 ms in steps of 20. The set is sorted, so its first and last entries
    // are the furthest positions to the left and right.
    for (int i = 0; i < 10; ++i) {
        advance(20ms);
        xs.insert(field->x());
        EXPECT_EQ(field->y(), 80);
    }
    EXPECT_GT(xs.size(), 2u) << "it really moves";
    EXPECT_LE(*xs.rbegin(), 50 + QXShake::kAmplitude);
    EXPECT_GE(*xs.begin(), 50 - QXShake::kAmplitude);

    // Again in mid-swing: it starts over from the same resting place.
    QXShake::shake(field, [&] { ++finished; });
    // Long enough for the second shake to finish. Had it taken the mid-swing position as its rest,
    // the field would not end at x 50.
    advance(1000ms);
    EXPECT_EQ(field->pos(), QPoint(50, 80));
    EXPECT_FALSE(QXShake::isShaking(field));
    EXPECT_EQ(finished, 1) << "the interrupted shake does not report";
}

} // namespace
