#include "TimelineScreenFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "platform/ui/PendingEdits.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemModel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

class TimelineScreenSyncTest : public TimelineScreenTest {
protected:
    std::string userId() const { return server->userIdForUsername(username); }
    // Another client changes the item's reminder on the server.
    void otherClientSetsReminder(const std::string& chunkId, int year, int month, int day, int hour,
                                 int minute) {
        nlohmann::json record = server->record("timeline_chunk", userId(), chunkId);
        ASSERT_FALSE(record.is_null());
        record["remind_year"] = year;
        record["remind_month"] = month;
        record["remind_day"] = day;
        record["remind_hour"] = hour;
        record["remind_minute"] = minute;
        record["remind_sms"] = "on";
        record["remind_popup"] = "on";
        ASSERT_EQ(server->seed("timeline_chunk", userId(), nlohmann::json::array({record})), 1);
    }
    // What a refresh on another tab does to the tables: push, then pull.
    void refreshElsewhere() {
        bool done = false;
        QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock([&](bool) {
            QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock(
                [&](bool) { done = true; });
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    nlohmann::json serverItem(const std::string& chunkId) {
        return server->record("timeline_chunk", userId(), chunkId);
    }
    // The plain text of the item's body on the server.
    std::string serverText(const std::string& chunkId) {
        QXTimelineChunksModel item;
        item.setContent(serverItem(chunkId).value("content", std::string()));
        return item.content_text;
    }
};

TEST_F(TimelineScreenSyncTest, TypingAfterAnotherClientsReminderKeepsBoth) {
    const std::string note = makeNote("两端");
    const std::string item = makeItem(note, "原文", {2025, 3, 9, 8, 5, "off", "on"});
    // The home window: the common tab and the timeline tab in one stack.
    QStackedWidget tabs;
    auto* common = new QWidget;
    tabs.addWidget(common);
    screen = std::make_unique<QXTimelineController>();
    tabs.addWidget(screen->view());
    tabs.resize(1000, 640);
    tabs.setCurrentIndex(1);
    tabs.show();
    settle();
    ASSERT_EQ(screen->openItemId(), item);
    // A is on the common tab when it refreshes; B has changed the reminder.
    tabs.setCurrentIndex(0);
    otherClientSetsReminder(item, 2026, 7, 1, 21, 30);
    refreshElsewhere();
    ASSERT_EQ(storedItem(item)->remind_year, 2026);
    // The remind tab button only shows the timeline (no re-query); the screen reads the items
    // it shows again, keeping the open item.
    tabs.setCurrentIndex(1);
    settle();
    EXPECT_EQ(screen->openItemId(), item);
    EXPECT_EQ(screen->remindBtn()->text(), QStringLiteral("2026-07-01 星期三 21:30 通知+短信"));
    type(QStringLiteral("甲"));
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(idle());
    const auto local = storedItem(item);
    EXPECT_EQ(local->content_text, "原文甲");
    EXPECT_EQ(local->remind_year, 2026);
    EXPECT_EQ(local->remind_hour, 21);
    EXPECT_EQ(local->remind_sms, "on");
    EXPECT_EQ(local->isUpdate, 0);
    const nlohmann::json remote = serverItem(item);
    EXPECT_EQ(serverText(item), "原文甲");
    EXPECT_EQ(remote.value("remind_year", 0), 2026);
    EXPECT_EQ(remote.value("remind_minute", 0), 30);

    // Even a screen that read the item before the pull sends only its text: B changes the
    // reminder again while A keeps the timeline shown and types.
    otherClientSetsReminder(item, 2027, 1, 2, 6, 0);
    type(QStringLiteral("乙"));
    refreshElsewhere();
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedItem(item)->content_text, "原文甲乙");
    EXPECT_EQ(storedItem(item)->remind_year, 2027);
    EXPECT_EQ(serverItem(item).value("remind_year", 0), 2027);
    EXPECT_EQ(serverText(item), "原文甲乙");
    screen.reset();
}

TEST_F(TimelineScreenSyncTest, AScreenNeverShownReadsWhenTheRemindButtonShowsIt) {
    const std::string note = makeNote("未显示");
    const std::string item = makeItem(note, "原文", {2025, 3, 9, 8, 5, "off", "on"});
    // The home window makes every tab's screen at start; the common tab is shown.
    QStackedWidget tabs;
    tabs.addWidget(new QWidget);
    screen = std::make_unique<QXTimelineController>();
    tabs.addWidget(screen->view());
    tabs.setCurrentIndex(0);
    tabs.resize(1000, 640);
    tabs.show();
    settle();
    otherClientSetsReminder(item, 2026, 7, 1, 21, 30);
    refreshElsewhere();
    tabs.setCurrentIndex(1);
    settle();
    EXPECT_EQ(screen->openItemId(), item);
    EXPECT_EQ(screen->remindBtn()->text(), QStringLiteral("2026-07-01 星期三 21:30 通知+短信"));
    screen.reset();
}

TEST_F(TimelineScreenSyncTest, EndingTheTeamOfTheOpenNoteThenTypingStaysNonTeam) {
    const std::string note = makeNote("团签");
    const std::string item = makeItem(note, "分工");
    auto stored = QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(note)}));
    bool done = false;
    QXTimelineRequestModel::loadTimelineTeamUpdateTimelineModel(
        stored, [&](bool, const Value&, std::shared_ptr<QXTimelineModel>) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    open();
    auto teamNote = [&] {
        return QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(note)}));
    };
    ASSERT_FALSE(teamNote()->team_id.empty());
    type(QStringLiteral("一")); // pending when the entry is chosen: saved first
    screen->menubarView()->chooseEntry(note, "改为非团签");
    ASSERT_TRUE(idle());
    settle();
    EXPECT_TRUE(teamNote()->team_id.empty());
    EXPECT_EQ(storedItem(item)->content_text, "分工一");
    const std::string itemTeam = storedItem(item)->team_id;
    type(QStringLiteral("二"));
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedItem(item)->content_text, "分工一二");
    EXPECT_TRUE(teamNote()->team_id.empty());
    EXPECT_EQ(storedItem(item)->team_id, itemTeam); // the save changed only the text
    EXPECT_EQ(server->record("timeline_note", userId(), note).value("team_id", std::string()), "");
    EXPECT_EQ(serverText(item), "分工一二");
}

// "改为非私密便签" on a note locked here and on the server, another note open: its cover asks,
// nothing changes before the password, and once given the note is public on both sides.
TEST_F(TimelineScreenSyncTest, MakingALockedNotePublicFromItsRowMenuAsksItsPasswordFirst) {
    const std::string locked = makeNote("上锁", "on");
    makeItem(locked, "秘密");
    const std::string plain = makeNote("公开");
    QXProjectConfigTools::configTools()->unlockArray.clear();
    open();
    screen->openNote(plain);
    settle();
    const auto privacy = [&] {
        return QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(locked)}))
            ->privacy;
    };
    const auto serverPrivacy = [&] {
        return server->record("timeline_note", userId(), locked).value("privacy", std::string());
    };
    screen->menubarView()->chooseEntry(locked, "改为非私密便签");
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(screen->openNoteId(), locked) << "its cover asks";
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_EQ(privacy(), "on") << "nothing before the password";
    EXPECT_EQ(serverPrivacy(), "on");
    QLineEdit* field = screen->privacyView()->privacyTF();
    field->setText(QString::fromStdString(password));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(privacy(), "off");
    EXPECT_EQ(serverPrivacy(), "off");
    EXPECT_FALSE(screen->privacyView()->isVisible());
    EXPECT_EQ(editorText(), QStringLiteral("秘密"));
    QXProjectConfigTools::configTools()->unlockArray.clear();
}

TEST_F(TimelineScreenSyncTest, PendingTypingReachesTheServerAcrossALogout) {
    const std::string note = makeNote("退出");
    const std::string item = makeItem(note, "草稿");
    open();
    type(QStringLiteral("未存"));
    // "退出" (and quit, SIGTERM) stores every screen's edits while the account is there; the
    // account then goes before any reply comes.
    ASSERT_GE(qx::ui::PendingEdits::count(), 1);
    qx::ui::PendingEdits::storeAll();
    EXPECT_FALSE(screen->hasPendingEdit());
    EXPECT_EQ(storedItem(item)->content_text, "草稿未存");
    screen.reset();
    QXAccountTools::removeAccount();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(signIn());
    refreshElsewhere();
    EXPECT_EQ(serverText(item), "草稿未存");
}

TEST_F(TimelineScreenSyncTest, ClosingTheScreenSavesWhatItHolds) {
    const std::string note = makeNote("关闭");
    const std::string item = makeItem(note, "开");
    open();
    type(QStringLiteral("关"));
    screen.reset();
    EXPECT_EQ(storedItem(item)->content_text, "开关");
    ASSERT_TRUE(idle());
    EXPECT_EQ(serverText(item), "开关");
}

} // namespace
} // namespace qx::test
