// Bodies from the server are not trusted: wrong types, huge numbers and broken content must
// neither crash the records nor the repeat arithmetic, and what is kept must still store.
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXShareModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "model/QXTodoRepeatRules.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Signed 64-bit extremes. Adding one to kMax or negating kMin overflows, which is undefined in
// C++, so code given these values has to check the range before it calculates.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

} // namespace

TEST(QXServerInput, MalformedItemBodiesNeitherCrashNorCorruptTheRow) {
    qx::test::TempHome home;
    QXAccountModel account;
    account.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));

    // The first eleven bodies are JSON maps with wrong types or huge numbers inside. The last
    // three are valid JSON but not maps, so they parse and then give no item.
    const char* bodies[] = {
        R"({"content":5})",
        R"({"content":{"version":"101","content":[]}})",
        R"({"content":null,"content_text":7})",
        R"({"content":"{\"content\":[{\"type\":1e300,\"filepath\":\"a.png\"},{\"type\":-1e300}]}"})",
        R"({"content":"{\"content\":[{\"type\":\"99999999999999999999\"},{\"type\":0,\"text\":5}]}"})",
        R"({"constant_days_of_week":"abc","constant_days_of_month":-1,"constant_months_of_year":1e300})",
        R"({"constant_days_of_week":[1,2],"constant_times":-1e300,"notify_hour":"x"})",
        R"({"create_at":"1700000000000000","update_at":1.5e19,"sort":-9.9e18})",
        R"({"picture_array":"k.png","constant_days_of_weekArray":[1,null,{"a":1}]})",
        R"({"isLocal":"yes","isUpdate":300,"top":true,"done":["on"]})",
        R"({"note_id":null,"chunk_id":{},"team_id":[]})",
        R"([1,2,3])",
        R"("text")",
        R"(null)",
    };
    // Counts the saved rows and also makes each chunk_id unique, from c0 to c10.
    int stored = 0;
    for (const char* body : bodies) {
        // Parsing must succeed even for the body null: a parsed null value has to differ from a
        // failed parse.
        auto json = qx::Value::fromJSON(body);
        ASSERT_TRUE(json) << body;
        // The non-map bodies leave the loop right after this call, before json->dictionary() is
        // dereferenced below.
        auto item = QXTodoChunksModel::kv_objectWithKeyValues(*json);
        if (!item) continue; // not a map: refused
        // A mask's list follows the mask unless the body sent the list itself (it comes later).
        if (!json->dictionary()->find("constant_days_of_weekArray")) {
            // Compared with the mask the item really kept, so the check holds whatever number a
            // wrong type such as "abc" turned into.
            EXPECT_EQ(item->constant_days_of_weekArray,
                      QXTodoChunksModel::bitsToList(item->constant_days_of_week(), 7))
                << body;
        }
        // These three fields replace what the body sent, so the weekly arithmetic runs for each
        // item with the mask and count that came from the body. Both results are dropped because
        // returning at all is the point.
        item->constant_pattern = "every_week";
        item->constant_at = "2025-03-10";
        item->constant_over_pattern = "times";
        (void)QXTodoRepeatRules::calculateRepetitionTimeFrmoChunkModel(*item);
        (void)QXTodoRepeatRules::compositionRepeatTextFromChunkModel(*item, true);
        // Set after the conversion because one body sends null and a map for these ids, and the
        // lookup below needs a key that belongs to this row alone.
        item->note_id = "n";
        item->chunk_id = "c" + std::to_string(stored);
        ASSERT_TRUE(item->saveToDB()) << body;
        auto back = QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(item->chunk_id)}));
        ASSERT_TRUE(back) << body;
        // The row is compared with the item in memory, not with constants: the test demands a
        // lossless store and leaves open what a wrong type is converted to.
        EXPECT_EQ(back->content(), item->content()) << body;
        EXPECT_EQ(back->content_text, item->content_text) << body;
        EXPECT_EQ(back->picture_array, item->picture_array) << body;
        EXPECT_EQ(back->constant_days_of_week(), item->constant_days_of_week()) << body;
        ++stored;
    }
    // Fourteen bodies less the three that are not maps.
    EXPECT_EQ(stored, 11);
    // The table must agree with the counter, which would fail if one save had overwritten an
    // earlier row.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 11);

    // A share body with wrong types still gives a record with zero / empty values.
    auto share = QXShareModel::kv_objectWithKeyValues(
        *qx::Value::fromJSON(R"({"remaining_days":"many","is_expired":"maybe","share_id":5})"));
    ASSERT_TRUE(share);
    // "many" holds no number, so the field reads as zero while the record itself is still made.
    EXPECT_EQ(share->remaining_days, 0);
}

// The repeat arithmetic with counts, dates and masks far out of range: an empty result (the
// series has no readable next occurrence), never a crash or a wrapped-around date.
TEST(QXServerInput, RepeatRulesWithExtremeFields) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* over;
        const char* at;
        std::int64_t times;
        std::int64_t year, month, day; // used for both the start and the end date
        const char* expected;
    };
    // With 400 days from 2025-01-01 the base 2025-03-08 would lie well inside the series, so the
    // empty results for month 13 and day 0 come from the unreadable start date and not from the
    // count.
    const Case cases[] = {
        {"daily huge count", "every_day", "times", "2025-03-08", kMax, 2025, 1, 1, "2025-03-09"},
        {"daily lowest count", "every_day", "times", "2025-03-08", kMin, 2025, 1, 1, ""},
        {"weekly huge count", "every_week", "times", "2025-03-08", kMax, 2025, 1, 1, "2025-03-09"},
        {"weekly lowest count", "every_week", "times", "2025-03-08", kMin, 2025, 1, 1, ""},
        {"monthly huge count", "every_month", "times", "2025-03-08", kMax, 2025, 1, 1,
         "2025-04-01"},
        {"monthly lowest count", "every_month", "times", "2025-03-08", kMin, 2025, 1, 1, ""},
        {"daily start month 13", "every_day", "times", "2025-03-08", 400, 2025, 13, 1, ""},
        {"daily start day 0", "every_day", "times", "2025-03-08", 400, 2025, 1, 0, ""},
        {"daily huge end year", "every_day", "date", "2025-03-08", 0, kMax, 1, 1, ""},
        {"daily negative end", "every_day", "date", "2025-03-08", 0, -5, -5, -5, ""},
        {"daily huge end month", "every_day", "date", "2025-03-08", 0, 2025, kMax, kMax, ""},
        {"garbage base", "every_day", "never", "9999-99-99", 0, 0, 0, 0, ""},
        {"lunar base outside tables", "every_lunar_year", "never", "1700-01-01", 0, 0, 0, 0, ""},
        {"solar far future", "every_solar_year", "never", "9998-05-01", 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        QXTodoChunksModel m;
        m.constant_pattern = c.pattern;
        m.constant_over_pattern = c.over;
        m.constant_at = c.at;
        m.constant_times = c.times;
        // One date fills both ends: "times" counts from the start and "date" stops at the end, so
        // each case uses the half its over value needs.
        m.constant_year_from = m.constant_year_to = c.year;
        m.constant_month_from = m.constant_month_to = c.month;
        m.constant_day_from = m.constant_day_to = c.day;
        // -1 sets all 64 bits, including those above the seven weekdays, and below those above the
        // twelve months. The extra bits must not add days or months.
        m.setConstant_days_of_week(-1); // every weekday
        m.setConstant_days_of_month(1); // the 1st
        m.setConstant_months_of_year(-1);
        m.constant_days_of_year = "1-1";
        m.notify_popup = "on";
        // The reminder is on with an impossible clock, so building the time part of the result
        // meets extreme values as well.
        m.notify_hour = kMax;
        m.notify_minute = kMin;
        std::string next = QXTodoRepeatRules::calculateRepetitionTimeFrmoChunkModel(m);
        // The day part alone is compared, since a reminder can add a clock after it. substr(0, 10)
        // is valid on an empty result too and gives "".
        EXPECT_EQ(next.substr(0, 10), c.expected) << c.name << ": " << next;
        (void)QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, true);
    }
    // "right" subtracts nothing, so here the date fields alone must cause the refusal. The second
    // call adds the subtraction of seven days at the lower extreme.
    EXPECT_FALSE(
        QXTodoRepeatRules::calculateReminderTimeFromYear(kMax, kMax, kMax, kMax, kMax, "right"));
    EXPECT_FALSE(
        QXTodoRepeatRules::calculateReminderTimeFromYear(kMin, kMin, kMin, kMin, kMin, "7d"));
}

// A damaged account archive (cut short or with a byte changed anywhere) reads as no account or
// as an account, never as a crash; the file itself is left as it was.
TEST(QXServerInput, DamagedAccountArchivesReadSafely) {
    qx::test::TempHome home;
    QXAccountModel account;
    account.user_id = "42";
    account.session_id = "s";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
    const std::string path = QXAccountTools::accountPath();
    std::string original;
    {
        // The inner block closes the input stream before the same path is rewritten below.
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An empty file would make both loops run zero times and let the test pass without checking
    // anything.
    ASSERT_FALSE(original.empty());
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the next read. Truncation keeps the tail of a longer earlier version from surviving.
    auto write = [&](const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Starts with an empty file and ends one byte short of the full archive.
    for (std::size_t cut = 0; cut < original.size(); ++cut) {
        write(original.substr(0, cut));
        (void)QXAccountTools::account();
    }
    for (std::size_t i = 0; i < original.size(); ++i) {
        std::string damaged = original;
        // XOR with 0xff flips all eight bits, so the byte is sure to differ, for example 0x42
        // becomes 0xbd. Each round starts from a fresh copy, so one byte is damaged at a time.
        damaged[i] = static_cast<char>(damaged[i] ^ 0xff);
        write(damaged);
        // The id is read but not compared, because the changed byte may lie inside it.
        if (auto read = QXAccountTools::account()) (void)read->user_id;
        EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    }
    // With the original bytes back the id must return, so the damaged reads may leave nothing
    // behind that hides a good file.
    write(original);
    EXPECT_EQ(QXAccountTools::currentUserId(), "42");
}
