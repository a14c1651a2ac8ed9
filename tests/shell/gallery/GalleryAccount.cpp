// The signed-in account of the home window's pictures: what a new user has after the sign-in
// and the first sync, written straight into the stores of the run's HOME (no server).
#include "shell/gallery/GalleryScene.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/QXTimelineRemindText.h"

#include <QDateTime>

#include <cstdint>
#include <string>

namespace {

// Microseconds since 1970 of a local wall time on the gallery's day or before it.
std::int64_t at(int daysBefore, QTime time) {
    // Qt counts milliseconds, so the factor 1000 gives the microseconds that the models store.
    // With the gallery's day at 2025-03-10, at(1, QTime(20, 0)) is 20:00 local time on 9 March.
    // The wall time is fixed, while the stored number follows the machine's time zone.
    return QDateTime(qx::gallery::kGalleryDay.addDays(-daysBefore), time).toMSecsSinceEpoch() *
           1000;
}

// Joins ready-made JSON objects into one note body. The separator is empty before the first run
// and a comma afterwards, so two runs give [a,b] and an empty list gives []. The runs are pasted
// in unchecked and must already be valid JSON.
std::string styledBody(std::initializer_list<std::string> runs) {
    std::string body = R"({"version":"101","content":[)";
    const char* separator = "";
    for (const std::string& run : runs) {
        body += separator + run;
        separator = ",";
    }
    return body + "]}";
}

// Nothing is escaped here: the text must already be fit for a JSON string. That is why callers
// write line breaks in raw literals, where \n stays a backslash and an n for the JSON reader to
// decode. A non-empty `extra` has to begin with its own comma, because it follows the last field
// directly.
std::string run(const std::string& text, const std::string& extra = {}) {
    return R"({"type":0,"text":")" + text + R"(","font_size":"16")" + extra + "}";
}

// Stops at the first note that cannot be saved and answers false; the notes saved before it stay
// in the store.
bool seedCommonNotes() {
    struct Note {
        const char* id;
        const char* title;
        std::string body;
        const char* theme;
        int daysBefore;
    };
    const Note notes[] = {
        {"c1", "本周计划",
         styledBody({run(R"(本周要做的事\n)", R"(,"font_size":"20","bold":"1")"),
                     run(R"(周二交季度总结，)"),
                     run("先发给王经理看", R"(,"color":"#E5533D","underline":"1")"),
                     run(R"(\n周四下午体检，空腹\n周六带孩子去科技馆)")}),
         "theme3", 0},
        {"c2", "", styledBody({run("下午三点给物业打电话，问停车位续费的事")}), "theme4", 1},
        {"c3", "读书摘录", styledBody({run("《围城》：婚姻是一座围城，城外的人想进去。")}),
         "theme10", 3},
        {"c4", "菜谱", styledBody({run(R"(番茄炒蛋：先炒蛋，再炒番茄，少许糖)")}), "theme12", 6},
    };
    for (const Note& n : notes) {
        QXCommonModel note;
        note.note_id = n.id;
        note.title = n.title;
        note.setContent(n.body);
        note.theme = n.theme;
        note.privacy = "off";
        note.top = "off";
        // Both times are the same, as for a note not edited since it was made. The note with
        // daysBefore 3 gets 09:30 on 7 March.
        note.create_at = note.update_at = at(n.daysBefore, QTime(9, 30));
        if (!note.saveToDB()) return false;
    }
    return true;
}

// Stores the two notes first, then their items, which belong to a note only through a matching
// note_id ("d1" or "d2"). An item added here needs one of those ids, and a chunk_id of its own.
bool seedTodoNotes() {
    struct Item {
        const char* note;
        const char* id;
        const char* text;
        const char* due; // "" when the item has no day
        bool done;
    };
    const Item items[] = {
        {"d1", "d1a", "整理上个月的报销单", "2025-03-10", false},
        {"d1", "d1b", "预订周五的会议室", "2025-03-14", false},
        {"d1", "d1c", "回复客户的邮件", "", false},
        {"d1", "d1d", "更新项目进度表", "", true},
        {"d2", "d2a", "买洗衣液和纸巾", "", false},
        {"d2", "d2b", "交水电费", "2025-03-12", false},
    };
    const std::pair<const char*, const char*> notes[] = {{"d1", "工作待办"}, {"d2", "家务"}};
    for (std::size_t i = 0; i < std::size(notes); ++i) {
        QXTodoModel note;
        note.note_id = notes[i].first;
        note.title = notes[i].second;
        note.privacy = "off";
        note.theme = "theme1";
        note.top = "off";
        // The index doubles as the age in days: "d1" is dated 10 March 08:00 and "d2" 9 March
        // 08:00.
        note.create_at = note.update_at = at(int(i), QTime(8, 0));
        if (!note.saveToDB()) return false;
    }
    // The sort value counts down over the whole table, from 6 for "d1a" to 1 for "d2b", so no two
    // items share one, and within a note the earlier item has the higher value.
    std::int64_t sort = std::size(items);
    for (const Item& i : items) {
        QXTodoChunksModel item;
        item.note_id = i.note;
        item.chunk_id = i.id;
        item.setContent(QXTimelineItemAdder::body(i.text));
        item.sort = sort--;
        item.done = i.done ? "on" : "off";
        item.done_at = i.done ? at(0, QTime(8, 40)) : 0;
        item.closed = "off";
        item.top = "off";
        // Tests the first character, so "" skips the block and the three date fields keep the
        // model's defaults.
        if (*i.due) {
            // A one-day date: the day in the dates, the pattern naming the kind.
            item.constant_pattern = "date";
            item.constant_dates = i.due;
            item.constant_at = i.due;
        }
        item.create_at = at(2, QTime(18, 0));
        if (!item.saveToDB()) return false;
    }
    return true;
}

// The three reminders lie on both sides of the gallery's day, 10 March: the one of 5 March is
// past, those of 11 and 15 March are still to come.
bool seedTimelineNote() {
    QXTimelineModel note;
    note.note_id = "t1";
    note.title = "三月安排";
    note.theme = "theme3";
    note.privacy = "off";
    note.top = "off";
    note.create_at = note.update_at = at(1, QTime(20, 0));
    if (!note.saveToDB()) return false;
    struct Item {
        const char* id;
        const char* text;
        QXTimelineRemind remind;
    };
    const Item items[] = {
        {"t1a", "妈妈生日，订蛋糕", {2025, 3, 15, 10, 0, "on", "on"}},
        {"t1b", "牙医复诊", {2025, 3, 11, 14, 30, "off", "on"}},
        {"t1c", "交房租", {2025, 3, 5, 9, 0, "off", "on"}},
    };
    for (const Item& i : items) {
        QXTimelineChunksModel item;
        item.note_id = "t1";
        item.chunk_id = i.id;
        item.setContent(QXTimelineItemAdder::body(i.text));
        // The reminder's values have to be in the item before saveToDB, which is the only write it
        // gets.
        i.remind.storeIn(item);
        if (!item.saveToDB()) return false;
    }
    return true;
}

} // namespace

namespace qx::gallery {
namespace {

// Only the user id tells the gallery's two accounts apart; the phone number, nickname and session
// are the same for both.
bool saveAccount(const char* userId) {
    QXAccountModel account;
    account.user_id = userId;
    account.username = "13800138000";
    account.nickname = "小安";
    account.session_id = "gallery";
    return QXAccountTools::saveAccount(account);
}

} // namespace

bool seedSignedInAccount() {
    if (!saveAccount("20250310")) return false;
    // The account is saved on each call, but the static is initialised once, so the notes are
    // written only the first time and later calls just switch back to this account. A failure is
    // remembered too: after one, each later call answers false without a new try. The account must
    // be saved before this line, since the notes are kept per account.
    static const bool seeded = seedCommonNotes() && seedTodoNotes() && seedTimelineNote();
    return seeded;
}

// Leaves the run signed in to the second account, so a scene that uses it has to call
// seedSignedInAccount() in its cleanup, or the scenes after it would show no notes.
bool signInNewAccount() {
    // The notes are kept per account: another account's tables are empty.
    return saveAccount("20250311");
}

} // namespace qx::gallery
