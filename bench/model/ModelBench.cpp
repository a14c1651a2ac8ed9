// Throughput of the note content derivation and of reading to-do items from server JSON.
// Prints `rate NAME VALUE records/s` lines.
#include "model/QXNoteContent.h"
#include "model/QXTodoChunksModel.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A note body of about 2 KB: text runs with style keys and a few pictures.
std::string noteBody(int seed) {
    std::string entries;
    std::size_t size = 0;
    for (int i = 0; size < 2000; ++i) {
        std::string entry =
            i % 5 == 4
                ? R"({"type":1,"filepath":"0123456789abcdef0123456789abcd)" +
                      std::to_string(10 + (seed + i) % 90) + R"(.png"})"
                : R"({"type":0,"text":"第)" + std::to_string(seed) +
                      R"(条便签 line of text in a note body ","font_size":16.0,"bold":0,"color":"#333333"})";
        if (!entries.empty()) entries += ",";
        entries += entry;
        size = entries.size();
    }
    return R"({"version":"101","content":[)" + entries + "]}";
}

qx::Value itemDictionary(int i) {
    std::string json =
        R"({"note_id":"n)" + std::to_string(i % 50) + R"(","chunk_id":"c)" + std::to_string(i) +
        R"(","team_id":"","team_role":"","top":"off","done":"off",)"
        R"("content":"{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"买牛奶 )" +
        std::to_string(i) +
        R"(\"}]}","create_at":1741478707000000,"update_at":1741478707000001,)"
        R"("delete_at":0,"done_at":0,"top_at":0,"sort":)" +
        std::to_string(i) +
        R"(,"notify_sms":"off","notify_popup":"on","notify_hour":8,"notify_minute":5,)"
        R"("notify_predefined_aheads":"10m 1h","constant_pattern":"every_week",)"
        R"("constant_days_of_week":21,"constant_days_of_month":0,"constant_months_of_year":0,)"
        R"("constant_over_pattern":"never","constant_times":0,"constant_at":"2025-03-09 08:05:00",)"
        R"("creater_id":"42","creater_nickname":"me","doer_id":"","closed":"off"})";
    return *qx::Value::fromJSON(json);
}

template <class F> double perSecond(int count, F&& body) {
    auto start = Clock::now();
    body();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return count / seconds;
}

} // namespace

int main() {
    const int kNotes = 1000;
    std::vector<std::string> bodies;
    for (int i = 0; i < kNotes; ++i)
        bodies.push_back(noteBody(i));
    std::size_t sink = 0;
    double contentRate = perSecond(kNotes * 5, [&] {
        for (int round = 0; round < 5; ++round)
            for (const auto& body : bodies) {
                std::string text;
                std::vector<std::string> pictures;
                QXNoteContent::derive(body, text, pictures);
                sink += text.size() + pictures.size();
            }
    });

    const int kItems = 5000;
    std::vector<qx::Value> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(itemDictionary(i));
    double itemRate = perSecond(kItems, [&] {
        for (const auto& dictionary : items) {
            auto item = QXTodoChunksModel::kv_objectWithKeyValues(dictionary);
            sink += item ? item->content_text.size() : 0;
        }
    });

    std::printf("rate note_content_derivation %.0f records/s\n", contentRate);
    std::printf("rate todo_item_from_json %.0f records/s\n", itemRate);
    return sink == 0 ? 1 : 0;
}
