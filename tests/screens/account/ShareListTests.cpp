/*
 * Runs the share list window against a test server and compares its rows, page label and tick
 * state with what the server holds. The usual course is to create shares at known times, open the
 * window, start an action and wait until the server is idle before reading the list again. The
 * clock is a fixture variable that the tests move forward, which makes expiry and days left exact.
 * Several tests change the server behind the window's back, delay a reply or hand in a spoiled
 * one, to show which page survives.
 */
#include "ShareTestSupport.h"

#include "screens/account/QXAccountScreens.h"
#include "screens/account/QXShareCell.h"
#include "screens/account/QXShareController.h"
#include "screens/account/QXShareDetailsController.h"
#include "screens/account/QXShareListModel.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/account/QXShareTexts.h"
#include "screens/account/QXShareWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "widgets/QXPageNumberView.h"
#include "widgets/QXPopMenuView.h"
#include "widgets/QXPromptWindowController.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace qx::test {
namespace {

class ShareListTest : public ShareScreenTest {
protected:
    void TearDown() override {
        // The window goes before the base TearDown, so that no list is left working on a fixture
        // that is being taken down.
        window.reset();
        ShareScreenTest::TearDown();
    }

    // 45 shares of every state: 15 permanent, 15 of 7 days (5 of them expired), 15 private of
    // 30 days whose notes were deleted for 5; one share a minute.
    void makeShares() {
        // The remainder of i by 3 picks the kind of share. Of the remainder 1 shares, n1, n4, n7,
        // n10 and n13 are below 15 and get one day instead of seven; these are the five that
        // expire.
        for (int i = 0; i < 45; ++i) {
            const std::string note = "n" + std::to_string(i);
            makeNote(note, "便签" + std::to_string(i));
            if (i % 3 == 0)
                makeShare(note, "permanent", "");
            else if (i % 3 == 1)
                makeShare(note, "default_duration", i < 15 ? "1d" : "7d");
            else
                makeShare(note, "default_duration", "30d", "Ab3x");
            // A step between shares gives each its own creation time, so newest first is a
            // definite order with n44 at the top.
            nowMicroseconds += 60LL * 1000000;
        }
        // Visits 2, 5, 8, 11 and 14, which are notes of private shares.
        for (int i = 2; i < 15; i += 3)
            deleteNoteOnServer("n" + std::to_string(i));
        nowMicroseconds += 2 * kDay; // the one-day shares have expired
    }
    // The registry is local and is gone when this returns; the window keeps the controller alive
    // for the test. The first settle() lets the shown window send its request, since waiting for
    // idle before that could end at once. The second lets the widgets take in the reply.
    QXShareController* open() {
        QXScreenRegistry registry;
        QXRegisterAccountScreens(registry);
        EXPECT_TRUE(registry.shareWindowController);
        auto made = registry.shareWindowController();
        // release() passes the ownership on to the concrete type, which the tests need for
        // controller().
        window.reset(dynamic_cast<QXShareWindowController*>(made.release()));
        window->showWindow();
        settle();
        EXPECT_TRUE(waitForIdle());
        settle();
        return window->controller();
    }
    // Valid only after open(), which fills in the window.
    QXShareController* list() { return window->controller(); }
    std::vector<std::string> shownIds() {
        std::vector<std::string> ids;
        for (const auto& s : list()->listModel()->shares())
            ids.push_back(s->share_id);
        return ids;
    }
    // The ASSERT returns from this helper alone. A timeout is recorded as a failure, but the
    // calling test goes on with its next line.
    void loadAndWait(const std::function<void()>& action) {
        action();
        ASSERT_TRUE(waitForIdle());
        settle();
    }
    // A running total since the server started counting, opening the window included, so tests
    // compare it with an earlier value.
    int pageRequests() { return server->requestCount("/note/page_shares"); }

    std::unique_ptr<QXShareWindowController> window;
};

TEST_F(ShareListTest, PagesFollowTheServersOrderAndShowEachShareOnce) {
    makeShares();
    // Checked for its size first, because the comparison below steps 20 entries into it.
    const std::vector<std::string> all = serverShareIds();
    ASSERT_EQ(all.size(), 45u);
    open();
    EXPECT_EQ(shownIds(), std::vector<std::string>(all.begin(), all.begin() + 20));
    EXPECT_EQ(list()->pageNumberView()->numLab()->text(), QStringLiteral("共3页  45条"));
    // Collects the ids across the pages: 20, 20 and 5. Comparing the whole with the server's list
    // shows that no share is repeated or skipped where one page ends and the next begins.
    std::vector<std::string> seen = shownIds();
    loadAndWait([&] { list()->pageNumberView()->nextBtnEvent(); });
    EXPECT_EQ(list()->page(), 2);
    const auto page2 = shownIds();
    seen.insert(seen.end(), page2.begin(), page2.end());
    loadAndWait([&] { list()->selectPage(3); });
    EXPECT_EQ(shownIds().size(), 5u);
    auto page3 = shownIds();
    seen.insert(seen.end(), page3.begin(), page3.end());
    EXPECT_EQ(seen, all);

    // A filter chosen on page 3 asks for its page 1.
    QXPopMenuView* menu = list()->filterEvent();
    settle();
    QStringList titles;
    for (int i = 0; i < menu->tableView()->count(); ++i)
        titles << menu->tableView()->item(i)->text();
    EXPECT_EQ(titles, (QStringList{"全部", "未失效", "已失效", "便签已删除"}));
    loadAndWait([&] { menu->complete(QStringLiteral("已失效")); });
    EXPECT_EQ(list()->page(), 1);
    EXPECT_EQ(list()->filterTitle(), QStringLiteral("已失效"));
    EXPECT_EQ(shownIds(), serverShareIds("expired"));
    // Without this check two empty lists would be equal, the loop below would have nothing to
    // test, and a filter that finds nothing would pass.
    EXPECT_FALSE(shownIds().empty());
    for (const auto& share : list()->listModel()->shares())
        EXPECT_TRUE(share->is_expired);
    // Dismissing the menu sends nothing.
    const int before = pageRequests();
    menu = list()->filterEvent();
    settle();
    // This title is not among the four filters. It stands for closing the menu, so the filter
    // chosen before stays in force.
    menu->complete(QStringLiteral("取消"));
    settle();
    EXPECT_EQ(pageRequests(), before);
    EXPECT_EQ(list()->filterTitle(), QStringLiteral("已失效"));
}

TEST_F(ShareListTest, RowsShowTheirStateAndTicksDriveTheSelectAllButton) {
    makeShares();
    open();
    // The titles come with the share and are built from the note id: the row reads 便签n44, although
    // makeShares named the note itself 便签44.
    auto* model = list()->listModel();
    // Newest first: n44 (private, 30 days), n43 (7 days), n42 (permanent).
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("便签n44"));
    EXPECT_EQ(model->index(0).data(QXShareCell::kModeRole).toString(), QStringLiteral("私密"));
    // Days left are rounded up. n44 was shared one minute before the clock jumped two days, so 30
    // days less 2 days and 1 minute leaves just under 28, shown as 28.
    EXPECT_EQ(model->index(0).data(QXShareCell::kStateRole).toString(),
              QStringLiteral("28天后失效"));
    // n43 has 7 days less 2 days and 2 minutes, just under 5, shown as 5.
    EXPECT_EQ(model->index(1).data(QXShareCell::kStateRole).toString(),
              QStringLiteral("5天后失效"));
    EXPECT_EQ(model->index(2).data(QXShareCell::kStateRole).toString(), QStringLiteral("永久有效"));
    EXPECT_EQ(model->index(2).data(QXShareCell::kModeRole).toString(), QStringLiteral("公开"));
    // The creation time, not the current one: n44 comes 44 one-minute steps after the first share,
    // which was made at 10:00.
    EXPECT_EQ(model->index(0).data(QXShareCell::kTimeRole).toString(),
              QStringLiteral("2026-12-01 10:44"));

    // The box has three looks: nor with nothing ticked, dot with some rows ticked and sel with all
    // of them. All means the 20 rows of this page, not the 45 shares.
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_nor"));
    const auto ids = shownIds();
    for (const auto& id : ids)
        list()->shareOperate(id, QStringLiteral("选择"));
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_sel"));
    EXPECT_TRUE(list()->checkBtn()->isChecked());
    // The same operation on a ticked row takes the tick away, which leaves 19 of 20.
    list()->shareOperate(ids[3], QStringLiteral("选择"));
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_dot"));
    EXPECT_FALSE(list()->checkBtn()->isChecked());
    // A click on the partly ticked box completes the selection instead of clearing it. The result
    // is in row order, although ids[3] was the one missing; only the next click, from fully
    // ticked, clears it.
    QTest::mouseClick(list()->checkBtn(), Qt::LeftButton);
    EXPECT_EQ(list()->listModel()->selectArray(), ids);
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_sel"));
    QTest::mouseClick(list()->checkBtn(), Qt::LeftButton);
    EXPECT_TRUE(list()->listModel()->selectArray().empty());
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_nor"));

    // Clicking a row's tick box ticks it.
    QTableView* table = list()->tableView();
    const QRect row = table->visualRect(model->index(1));
    // The click goes to the viewport because that is the widget in which a table view receives
    // mouse events, and visualRect() is in its coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QXShareCell::checkRect(row).center());
    EXPECT_EQ(list()->listModel()->selectArray(), (std::vector<std::string>{ids[1]}));
    EXPECT_TRUE(model->index(1).data(QXShareCell::kTickedRole).toBool());
}

TEST_F(ShareListTest, BatchCancelSendsOneRequestAndReturnsToPageOne) {
    makeShares();
    open();
    loadAndWait([&] { list()->selectPage(2); });
    // With nothing ticked there is a hint and neither a question nor a request to the server is
    // due.
    list()->shareCancelEvent();
    EXPECT_TRUE(waitForToast(QStringLiteral("请选择内容")));
    EXPECT_EQ(server->requestCount("/note/batch_unshare"), 0);
    const auto ids = shownIds();
    // Ticked out of row order on purpose of the check below, which looks up each id by itself.
    list()->shareOperate(ids[5], QStringLiteral("选择"));
    list()->shareOperate(ids[1], QStringLiteral("选择"));
    list()->shareCancelEvent();
    auto* prompt = list()->prompt()->promptController();
    EXPECT_EQ(prompt->contentLab()->text(), QString::fromUtf8(QXShareTexts::kCancelQuestion));
    loadAndWait([&] { QTest::mouseClick(prompt->completeBtn(), Qt::LeftButton); });
    // Two shares go in one request. 45 less 2 leaves 43, which still fills three pages.
    EXPECT_EQ(server->requestCount("/note/batch_unshare"), 1);
    EXPECT_EQ(list()->page(), 1);
    const auto left = serverShareIds();
    EXPECT_EQ(left.size(), 43u);
    for (const auto& gone : {ids[5], ids[1]})
        EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
    EXPECT_EQ(list()->pageNumberView()->numLab()->text(), QStringLiteral("共3页  43条"));
}

TEST_F(ShareListTest, CancellingTheLastRowsOfTheLastPageShowsTheNewLastPage) {
    makeShares();
    open();
    loadAndWait([&] { list()->selectPage(3); });
    auto ids = shownIds();
    ASSERT_EQ(ids.size(), 5u);
    // Removes four of the five rows directly on the server, so the list still shows all five and
    // knows nothing of it. Writing i + 1 < size avoids size() - 1, which would wrap around on an
    // empty list.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        bool done = false;
        QXShareRequestModel::loadShareDeleteShare_id(ids[i],
                                                     [&](const Value&, bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // As a row operation this title withdraws the share after a question, unlike in the filter
    // menu, where it closes the menu.
    list()->shareOperate(ids.back(), QStringLiteral("取消"));
    loadAndWait([&] {
        QTest::mouseClick(list()->prompt()->promptController()->completeBtn(), Qt::LeftButton);
    });
    settle();
    // The last share of page 3 is gone and 40 remain, which is exactly two pages. Page 3 no longer
    // exists, so the list has to move to page 2 instead of showing an empty page.
    EXPECT_EQ(list()->page(), 2);
    EXPECT_EQ(shownIds().size(), 20u);
    EXPECT_EQ(list()->pageNumberView()->numLab()->text(), QStringLiteral("共2页  40条"));
    EXPECT_EQ(list()->pageNumberView()->selectPage(), 2);
}

TEST_F(ShareListTest, OnlyTheLatestPageReplyIsShown) {
    makeShares();
    open();
    server::PathFault slow;
    slow.delay = std::chrono::milliseconds(400);
    // Only the first request, for page 2, is held back, so its reply arrives after the one for
    // page 3.
    slow.times = 1;
    server->setFault("/note/page_shares", slow);
    list()->selectPage(2);
    list()->selectPage(3);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(list()->page(), 3);
    // The row count tells the pages apart: page 3 has 5 rows, and the late page 2 would have put
    // 20 in their place.
    EXPECT_EQ(shownIds().size(), 5u);
    EXPECT_EQ(list()->pageNumberView()->selectPage(), 3);
}

TEST_F(ShareListTest, RowOperations) {
    makeShares();
    open();
    // Deleted notes cannot be edited.
    loadAndWait([&] { list()->chooseFilter(QStringLiteral("便签已删除")); });
    ASSERT_FALSE(shownIds().empty());
    // The filter is used to find such a share because the newest deleted note, n14, is row 31 of
    // the full list and so is not on its first page.
    const std::string deleted = shownIds().front();
    loadAndWait([&] { list()->chooseFilter(QStringLiteral("全部")); });
    std::string privateId, publicId;
    for (const auto& s : list()->listModel()->shares()) {
        if (!s->is_note_deleted && s->share_type == "private" && privateId.empty())
            privateId = s->share_id;
        if (s->share_type == "public" && publicId.empty()) publicId = s->share_id;
    }
    // Filters again so that the deleted share is among the loaded rows when its edit is asked for.
    loadAndWait([&] { list()->chooseFilter(QStringLiteral("便签已删除")); });
    list()->shareOperate(deleted, QStringLiteral("编辑"));
    EXPECT_TRUE(waitForToast(QStringLiteral("便签已删除，无法编辑")));
    EXPECT_EQ(list()->shareSheet(), nullptr);
    loadAndWait([&] { list()->chooseFilter(QStringLiteral("全部")); });

    // Copying from a row gives no message, unlike the copy button on the details page, so the
    // number of toasts must not change.
    const auto before = toasts().size();
    list()->shareOperate(privateId, QStringLiteral("复制"));
    const auto priv = list()->listModel()->shareWithId(privateId);
    EXPECT_EQ(hooks->pasteboard.back(),
              "分享链接：" + priv->share_link + "\n访问密码：" + priv->access_pwd);
    list()->shareOperate(publicId, QStringLiteral("复制"));
    EXPECT_EQ(hooks->pasteboard.back(),
              "分享链接：" + list()->listModel()->shareWithId(publicId)->share_link);
    EXPECT_EQ(toasts().size(), before);

    // Details, then cancelling the share there, reloads the list behind.
    list()->shareOperate(privateId, QStringLiteral("详情"));
    ASSERT_NE(list()->shareSheet(), nullptr);
    auto details = list()->shareSheet()->details();
    ASSERT_TRUE(details);
    details->cancelEvent();
    // Taken after the sheet is open and its question is up, so that what is added later comes from
    // the reload that follows the cancellation.
    const int requests = pageRequests();
    loadAndWait([&] {
        QTest::mouseClick(details->prompt()->promptController()->completeBtn(), Qt::LeftButton);
    });
    settle();
    EXPECT_GT(pageRequests(), requests);
    EXPECT_FALSE(list()->listModel()->shareWithId(privateId));
}

TEST_F(ShareListTest, TheHeaderStandsOverItsColumns) {
    // One share is enough: the test needs a single row to measure.
    makeNote("n1", "一");
    makeShare("n1", "permanent", "");
    open();
    QWidget* viewport = list()->tableView()->viewport();
    auto* nameTitle = list()->view()->findChild<QLabel*>(QStringLiteral("nameTitle"));
    ASSERT_NE(nameTitle, nullptr);
    // The title starts where the names are drawn, the select-all box over the rows' boxes.
    EXPECT_EQ(nameTitle->mapTo(list()->view(), QPoint(0, 0)).x(),
              viewport->mapTo(list()->view(), QPoint(QXShareCell::nameX(), 0)).x());
    // Row, box and title live in different widgets, so their positions are mapped to the list's
    // view before they are compared.
    const QRect row = list()->tableView()->visualRect(list()->listModel()->index(0));
    const QPoint tick = viewport->mapTo(list()->view(), QXShareCell::checkRect(row).center());
    const QPoint box =
        list()->checkBtn()->mapTo(list()->view(), list()->checkBtn()->rect().center());
    // One pixel is allowed because QRect::center() rounds to whole pixels, so boxes of odd and
    // even width can differ by one.
    EXPECT_LE(std::abs(tick.x() - box.x()), 1);
    // Nothing else of the header lies over the name title.
    const QRect check(list()->checkBtn()->mapTo(list()->view(), QPoint(0, 0)),
                      list()->checkBtn()->size());
    const QRect name(nameTitle->mapTo(list()->view(), QPoint(0, 0)), nameTitle->size());
    EXPECT_FALSE(check.intersects(name));
}

TEST_F(ShareListTest, NoSharesShowAnEmptyFirstPage) {
    open();
    EXPECT_TRUE(shownIds().empty());
    // An empty list still counts as one page, and none ticked out of none does not count as all
    // ticked.
    EXPECT_EQ(list()->pageNumberView()->numLab()->text(), QStringLiteral("共1页  0条"));
    EXPECT_EQ(list()->checkImageName(), QStringLiteral("icon_check_nor"));
}

TEST_F(ShareListTest, ExpiryAndDaysLeftFollowTheServersClock) {
    makeNote("n1", "七天");
    const std::string id = makeShare("n1", "default_duration", "7d");
    // One hour before the end of the seven days: the rest is rounded up to 1 day, not down to 0.
    nowMicroseconds = kStart + 6 * kDay + 23 * 3600LL * 1000000;
    open();
    ASSERT_EQ(shownIds().size(), 1u);
    EXPECT_EQ(list()->listModel()->index(0).data(QXShareCell::kStateRole).toString(),
              QStringLiteral("1天后失效"));
    // Exactly seven days after creation the share has already expired; the limit itself is not
    // valid any more. The list has to load again to show it, because the state comes with the
    // server's reply.
    nowMicroseconds = kStart + 7 * kDay;
    loadAndWait([&] { list()->loadShareData(); });
    EXPECT_EQ(list()->listModel()->index(0).data(QXShareCell::kStateRole).toString(),
              QStringLiteral("已失效"));
}

TEST_F(ShareListTest, SpoiledPagesKeepTheListAsItWas) {
    makeNote("n1", "一");
    makeShare("n1", "permanent", "");
    open();
    ASSERT_EQ(shownIds().size(), 1u);
    // No count, a count that is text, shares that are not an array, and data that is not a
    // dictionary. Each one makes the whole page unusable.
    const Value spoiled[] = {
        Value(Dictionary{{"data", Value(Dictionary{{"shares", Value(Array{})}})}}),
        Value(Dictionary{{"data", Value(Dictionary{{"count", "3"}, {"shares", Value(Array{})}})}}),
        Value(Dictionary{{"data", Value(Dictionary{{"count", 3}, {"shares", "x"}})}}),
        Value(Dictionary{{"data", "nothing"}}),
    };
    for (const Value& reply : spoiled)
        EXPECT_FALSE(QXShareListModel::pageFromReply(reply)) << reply.description();
    // Single bad rows are treated more mildly than a bad page: the text and the entry with an
    // empty id are dropped and the good one stays. The count of 2 does not have to match the one
    // row left, and the punctuation in the title comes through unchanged.
    auto page = QXShareListModel::pageFromReply(Value(Dictionary{
        {"data", Value(Dictionary{
                     {"count", 2},
                     {"shares", Value(Array{Value("x"), Value(Dictionary{{"share_id", ""}}),
                                            Value(Dictionary{{"share_id", "s1"},
                                                             {"note_title", "名 ' % &"}})})}})}}));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->shares.size(), 1u);
    EXPECT_EQ(page->shares[0]->note_title, "名 ' % &");

    // The same kinds of damage now arrive through a real reload, and the row loaded before has to
    // remain.
    server->corruptNextReply("/note/page_shares", "count", server::ReplyCorruption::WrongType);
    loadAndWait([&] { list()->loadShareData(); });
    EXPECT_EQ(shownIds().size(), 1u);
    server->corruptNextReply("/note/page_shares", "shares", server::ReplyCorruption::MissingKey);
    loadAndWait([&] { list()->loadShareData(); });
    EXPECT_EQ(shownIds().size(), 1u);
}

TEST_F(ShareListTest, ShowingTheWindowAgainReadsTheFirstPageAgain) {
    makeShares();
    open();
    loadAndWait([&] { list()->selectPage(3); });
    ASSERT_EQ(shownIds().size(), 5u);
    window->window()->hide();
    settle();
    // Shares made elsewhere while the window was hidden.
    makeNote("later", "后来的便签");
    const std::string later = makeShare("later", "permanent", "");
    // Read after the new share was made, so the one extra request below can only come from showing
    // the window.
    const int requests = pageRequests();
    window->window()->show();
    settle();
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(pageRequests(), requests + 1);
    EXPECT_EQ(list()->page(), 1);
    // The window was left on page 3 with 5 rows. It comes back on page 1 with the new share first,
    // and 46 shares still make three pages.
    EXPECT_EQ(shownIds().size(), 20u);
    EXPECT_EQ(shownIds().front(), later);
    EXPECT_EQ(list()->pageNumberView()->numLab()->text(), QStringLiteral("共3页  46条"));
}

TEST_F(ShareListTest, APageWithoutRowsIsAskedAgainOnceThenTheLastGoodPageStays) {
    makeShares();
    open();
    loadAndWait([&] { list()->selectPage(2); });
    const auto shown = shownIds();
    ASSERT_EQ(shown.size(), 20u);
    // Rows the list cannot use, under a count that points at the page asked for.
    const Value rowless(Dictionary{
        {"data",
         Value(Dictionary{{"count", 45},
                          {"shares", Value(Array{Value(Dictionary{{"share_id", ""}})})}})}});
    int requests = pageRequests();
    // The second argument says that this reply already answers a repeated request. The list then
    // gives up, sends nothing and keeps page 2, which prevents an endless round of requests.
    list()->pageDidLoad(3, true, rowless);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(pageRequests(), requests);
    EXPECT_EQ(list()->page(), 2);
    EXPECT_EQ(shownIds(), shown);
    EXPECT_EQ(list()->pageNumberView()->selectPage(), 2);

    // The first such reply is asked again, once, for the page the count points at.
    requests = pageRequests();
    // With false the list may ask once more. The server's real answer for page 3 then brings the
    // last 5 shares, so page and rows move on together.
    list()->pageDidLoad(3, false, rowless);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(pageRequests(), requests + 1);
    EXPECT_EQ(list()->page(), 3);
    EXPECT_EQ(shownIds().size(), 5u);
}

} // namespace
} // namespace qx::test
