/*
 * Drives the signed-in devices page against the fixture's server: listing, renaming, removing,
 * refused and lost replies, and fetching again when the page is shown once more. Before each
 * fixture test the same account signs in under a second device id, so the list starts with two
 * sessions. A test opens the page, clicks a row's action rectangles or calls the controller, pumps
 * events until the expected state arrives, then compares the rows with the server's request
 * counts. The closing test feeds replies straight to the model's static helpers.
 */
#include "AccountScreenFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/UserDefaults.h"
#include "screens/account/QXDeviceCell.h"
#include "screens/account/QXDeviceController.h"
#include "screens/account/QXDeviceListModel.h"
#include "screens/account/QXMineController.h"
#include "screens/account/QXMineWindowController.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXPromptWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>

namespace qx::test {
namespace {

// The controller's view sits in the layout of a shown page, so mouse clicks reach real row
// rectangles. The controller is null until open() runs; row() and clickAction() need that call
// first.
class DeviceListTest : public AccountScreenTest {
protected:
    void SetUp() override {
        AccountScreenTest::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so without this check the
        // sign-in would run on a half-built fixture.
        if (HasFatalFailure()) return;
        signInElsewhere();
        page = new QWidget;
        page->resize(640, 480);
        page->setLayout(new QVBoxLayout);
        page->show();
    }
    void TearDown() override {
        // The layout made the controller's view a child of page, so the controller is released
        // while that view still exists.
        devices.reset();
        delete page;
        AccountScreenTest::TearDown();
    }
    // The same account signed in on another device, which keeps its session.
    void signInElsewhere(const char* deviceId = "test-device-B") {
        // Both values are read before the login below, which runs as the other device. The last
        // lines put them back, so that later requests belong to this device's session again.
        const std::string here = QXDeviceHeaders::deviceId();
        auto account = QXAccountTools::account();
        setenv(QXDeviceHeaders::kDeviceIdVariable, deviceId, 1);
        bool done = false;
        QXLoginRequestModel::loadLoginPassword(password, username, "off",
                                               [&](const Value&, bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        setenv(QXDeviceHeaders::kDeviceIdVariable, here.c_str(), 1);
        ASSERT_TRUE(account && QXAccountTools::saveAccount(*account));
    }
    QXDeviceController* open() {
        devices = std::make_unique<QXDeviceController>();
        page->layout()->addWidget(devices->view());
        // No fetch is asked for here: the controller starts it. The first rows mark its answer,
        // and tests need them before they can ask for row rectangles.
        EXPECT_TRUE(pumpUntil([&] { return devices->listModel()->rowCount() > 0; }));
        settle();
        return devices.get();
    }
    // Gives the position in devices(), which callers use as the model's row number, so both must
    // keep the same order. An id that is not listed gives -1.
    int row(const std::string& deviceId) {
        const auto& all = devices->listModel()->devices();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]->device_id == deviceId) return static_cast<int>(i);
        return -1;
    }
    // Action 1 aims at the remove rectangle, any other value at the rename one. visualRect()
    // answers in viewport coordinates, which is why the click goes to the viewport and not to the
    // table.
    void clickAction(const std::string& deviceId, int action) {
        QTableView* table = devices->tableView();
        const QRect r = table->visualRect(devices->listModel()->index(row(deviceId)));
        const QRect target =
            action == 1 ? QXDeviceCell::deleteRect(r) : QXDeviceCell::renameRect(r);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, target.center());
        settle();
    }
    int listRequests() { return server->requestCount("/login_devices"); }

    QWidget* page = nullptr;
    std::unique_ptr<QXDeviceController> devices;
};

TEST_F(DeviceListTest, ListsBothSessionsWithThisDeviceAsHost) {
    open();
    auto* model = devices->listModel();
    ASSERT_EQ(model->rowCount(), 2);
    const std::string here = QXDeviceHeaders::deviceId();
    ASSERT_GE(row(here), 0);
    ASSERT_GE(row("test-device-B"), 0);
    EXPECT_TRUE(model->index(row(here)).data(QXDeviceListModel::kHostRole).toBool());
    EXPECT_FALSE(model->index(row("test-device-B")).data(QXDeviceListModel::kHostRole).toBool());
    EXPECT_FALSE(model->index(0).data(QXDeviceListModel::kLoginAtRole).toString().isEmpty());
    // The host has no remove button.
    clickAction(here, 1);
    EXPECT_EQ(devices->prompt(), nullptr);
}

TEST_F(DeviceListTest, RenameChangesOnlyThatRowWithoutAFetch) {
    open();
    const std::string here = QXDeviceHeaders::deviceId();
    const QString hereName = devices->listModel()->index(row(here)).data().toString();
    const int fetches = listRequests();
    clickAction("test-device-B", 2);
    ASSERT_NE(devices->nameSheet(), nullptr);
    EXPECT_EQ(devices->nameSheet()->title(), QStringLiteral("重命名"));
    auto* form = devices->nameSheet()->addController();
    form->nameTF()->clear();
    // The quote, percent sign and ampersand have meanings in SQL and in URL-encoded text, so the
    // name comes back unchanged only if it is bound or escaped on the way.
    form->nameTF()->insertPlainText(QStringLiteral("客厅的电脑 ' % &"));
    QTest::mouseClick(form->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(devices->listModel()->index(row("test-device-B")).data().toString(),
              QStringLiteral("客厅的电脑 ' % &"));
    EXPECT_EQ(devices->listModel()->index(row(here)).data().toString(), hereName);
    EXPECT_EQ(listRequests(), fetches);
    // The server has the name too.
    devices->loadLoginDeviceData();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(devices->listModel()->deviceWithId("test-device-B")->device_name, "客厅的电脑 ' % &");
}

TEST_F(DeviceListTest, RemoveAsksThenEndsTheOtherSessionAndFetchesAgain) {
    open();
    clickAction("test-device-B", 1);
    ASSERT_NE(devices->prompt(), nullptr);
    auto* prompt = devices->prompt()->promptController();
    EXPECT_EQ(prompt->contentLab()->text(), QString::fromUtf8(QXDeviceController::kDeleteQuestion));
    const int fetches = listRequests();
    QTest::mouseClick(prompt->completeBtn(), Qt::LeftButton);
    // The fetch count is compared only after the list has dropped from two rows to one; by then
    // exactly one more fetch must have been made.
    ASSERT_TRUE(pumpUntil([&] { return devices->listModel()->rowCount() == 1; }));
    EXPECT_EQ(listRequests(), fetches + 1);
    EXPECT_EQ(row("test-device-B"), -1);
}

TEST_F(DeviceListTest, RefusalsShowTheServersMessageAndKeepTheRows) {
    open();
    server::PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "名称不合法";
    refused.times = 1;
    server->setFault("/login_device/rename", refused);
    const QString before = devices->listModel()->index(row("test-device-B")).data().toString();
    devices->renameDevice("test-device-B", QStringLiteral("新名"));
    EXPECT_TRUE(waitForToast(QStringLiteral("名称不合法")));
    EXPECT_EQ(devices->listModel()->index(row("test-device-B")).data().toString(), before);
    // A devices field of the wrong type gives no list at all, which differs from an empty list:
    // the two old rows stay instead of being cleared.
    server->corruptNextReply("/login_devices", "devices", server::ReplyCorruption::WrongType);
    devices->loadLoginDeviceData();
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(devices->listModel()->rowCount(), 2);
}

// The server does the change but its reply never comes.
TEST_F(DeviceListTest, RenameWithoutAReplyShowsTheNetworkToastAndKeepsTheRow) {
    open();
    server::PathFault silent;
    silent.dropReplyAfterCommit = true;
    silent.times = 1;
    server->setFault("/login_device/rename", silent);
    const QString before = devices->listModel()->index(row("test-device-B")).data().toString();
    devices->renameDevice("test-device-B", QStringLiteral("新名"));
    EXPECT_TRUE(waitForToast(QStringLiteral("网络连接失败，请检查网络后重试")));
    // The server already holds the new name here, but without a reply the page cannot know that
    // and goes on showing the old one.
    EXPECT_EQ(devices->listModel()->index(row("test-device-B")).data().toString(), before);
}

TEST_F(DeviceListTest, RemoveWithoutAReplyShowsTheNetworkToastAndKeepsTheRow) {
    open();
    server::PathFault silent;
    silent.dropReplyAfterCommit = true;
    silent.times = 1;
    server->setFault("/login_device/delete", silent);
    clickAction("test-device-B", 1);
    ASSERT_NE(devices->prompt(), nullptr);
    QTest::mouseClick(devices->prompt()->promptController()->completeBtn(), Qt::LeftButton);
    EXPECT_TRUE(waitForToast(QStringLiteral("网络连接失败，请检查网络后重试")));
    EXPECT_GE(row("test-device-B"), 0);
}

// The account centre stays open while other devices sign in: every way the devices page is
// shown again, and pressing its tab while it is shown, lists them.
TEST_F(DeviceListTest, DevicesSignedInWhileTheCentreIsOpenAreListedWhenThePageIsShownAgain) {
    // Five sessions are needed by the end: this device, test-device-B from SetUp, and C, D and E
    // from the cases below.
    server->setDeviceLimit(5);
    QXMineWindowController centre;
    centre.setSelectIndex(2);
    centre.showWindow();
    QXMineController* mine = centre.mineController();
    QXDeviceListModel* list = mine->deviceController()->listModel();
    ASSERT_TRUE(pumpUntil([&] { return list->rowCount() == 2; }));
    ASSERT_TRUE(waitForIdle());
    // The first showing is served by the fetch the page made as it loaded.
    EXPECT_EQ(listRequests(), 1);
    auto listed = [&](const std::string& deviceId) {
        return pumpUntil([&] { return list->deviceWithId(deviceId) != nullptr; });
    };
    // Each case pairs a new device with one way of showing the page again: leaving its tab and
    // returning, hiding and reopening the window, and pressing the tab already selected. The cases
    // share one window, so each must leave the devices tab selected for the next.
    const struct {
        const char* deviceId;
        std::function<void()> showAgain;
    } cases[] = {
        {"test-device-C",
         [&] {
             QTest::mouseClick(mine->tabButton(0), Qt::LeftButton);
             QTest::mouseClick(mine->tabButton(2), Qt::LeftButton);
         }},
        {"test-device-D",
         [&] {
             centre.window()->hide();
             centre.showWindow();
         }},
        {"test-device-E", [&] { QTest::mouseClick(mine->tabButton(2), Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        // Any fetch still running must end before the sign-in, or its reply could already hold the
        // new device and the absence check below would fail.
        ASSERT_TRUE(waitForIdle());
        signInElsewhere(c.deviceId);
        settle();
        EXPECT_EQ(list->deviceWithId(c.deviceId), nullptr);
        c.showAgain();
        EXPECT_TRUE(listed(c.deviceId));
    }
    EXPECT_EQ(list->rowCount(), 5);
}

TEST_F(DeviceListTest, ThisComputerIsListedAsALinuxComputer) {
    open();
    const int here = row(QXDeviceHeaders::deviceId());
    ASSERT_GE(here, 0);
    EXPECT_EQ(devices->listModel()->devices()[here]->device_type, "linux");
    EXPECT_EQ(devices->listModel()->index(here).data(QXDeviceListModel::kImageRole).toString(),
              QStringLiteral("device_linux"));
}

TEST(DeviceRows, IconsTimesAndSpoiledReplies) {
    EXPECT_STREQ(QXDeviceListModel::imageName("windows"), "device_win");
    EXPECT_STREQ(QXDeviceListModel::imageName("macOS"), "device_mac");
    EXPECT_STREQ(QXDeviceListModel::imageName("linux"), "device_linux");
    EXPECT_STREQ(QXDeviceListModel::imageName("iOS"), "device_ios");
    EXPECT_STREQ(QXDeviceListModel::imageName("iPad"), "device_ios");
    EXPECT_STREQ(QXDeviceListModel::imageName("android"), "device_android");
    EXPECT_STREQ(QXDeviceListModel::imageName("aPad"), "device_android");
    // A type outside the known ones falls back to the Windows icon rather than to none.
    EXPECT_STREQ(QXDeviceListModel::imageName("toaster"), "device_win");
    // Microseconds and seconds of the same moment show the same minute.
    EXPECT_EQ(QXDeviceListModel::loginAtText("1796090400123456"),
              QXDeviceListModel::loginAtText("1796090400"));
    EXPECT_FALSE(QXDeviceListModel::loginAtText("1796090400").isEmpty());
    EXPECT_TRUE(QXDeviceListModel::loginAtText("soon").isEmpty());

    // A devices field that is no array and a missing one both give no value, so a caller can tell
    // a spoiled reply from an empty list, which is checked at the end.
    EXPECT_FALSE(QXDeviceListModel::devicesFromReply(Value(Dictionary{{"devices", "x"}})));
    EXPECT_FALSE(QXDeviceListModel::devicesFromReply(Value(Dictionary{})));
    // Spoiled entries are dropped one by one without losing the good ones. Of the five here, a
    // plain string, a login time that is a word, an empty device id and an array as login time all
    // go. Only "c" stays, and its numeric login time is kept as text.
    auto rows = QXDeviceListModel::devicesFromReply(Value(Dictionary{
        {"devices",
         Value(Array{Value("x"), Value(Dictionary{{"device_id", "a"}, {"login_at", "yesterday"}}),
                     Value(Dictionary{{"device_id", ""}, {"login_at", "1"}}),
                     Value(Dictionary{{"device_id", "b"}, {"login_at", Value(Array{})}}),
                     Value(Dictionary{{"device_id", "c"},
                                      {"login_at", 1796090400},
                                      {"device_name", "电脑"}})})}}));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]->device_id, "c");
    EXPECT_EQ((*rows)[0]->login_at, "1796090400");
    EXPECT_TRUE(QXDeviceListModel::devicesFromReply(Value(Dictionary{{"devices", Value(Array{})}}))
                    ->empty());
}

} // namespace
} // namespace qx::test
