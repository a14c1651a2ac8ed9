// The model's hot paths against hand-written code doing the same work:
//  - note content derivation (content_text and picture_array from a 2 KB body) against a
//    direct nlohmann-json parse that collects the same texts and keys;
//  - to-do items from server JSON (kv_objectWithKeyValues) against hand-written field
//    assignment from the same dictionaries.
// Each figure is the median of kRounds rounds; the sides take turns at going first. Prints
// `ratio NAME VALUE` (time, ours / baseline) and `rate NAME VALUE records/s` lines.
#include "model/QXNoteContent.h"
#include "model/QXTodoChunksModel.h"
#include "platform/foundation/NumberText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A note body of about 2 KB: text runs with style keys and a few pictures.
std::string noteBody(int seed) {
    // Size counts bytes of the UTF-8 entry list, without the wrapper added at the return. An entry
    // is appended whole before the size is tested again, so the list ends somewhat past 2000 bytes
    // instead of being cut inside an entry.
    std::string entries;
    std::size_t size = 0;
    for (int i = 0; size < 2000; ++i) {
        // Entries 0 to 3 are text and entry 4 is a picture, then the pattern repeats. The
        // picture's number stays within 10 to 99, so the file name has the same length for every
        // seed: seed 88 with i = 4 gives 10 + 92 % 90 = 12.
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

// One server record as a parsed value. Chunk ids are unique while note ids repeat after 50 items.
// The content field is itself JSON held in a string, hence the escaped quotes, so reading a record
// also hands a nested body to the model.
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
    // The result is dereferenced unchecked, so an edit to the literal above has to keep it valid
    // JSON.
    return *qx::Value::fromJSON(json);
}

// An odd count makes the median a time that was really measured. With 7 rounds ours goes first in
// four and the baseline in three.
constexpr int kRounds = 7;

// The body is a whole round over all records, so the indirect call through std::function is paid
// once per round, not once per record.
double secondsOf(const std::function<void()>& body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The input must not be empty; 7 values
// give index 3, and an even count would give the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double ours = 0, baseline = 0; // median seconds per round
};

// Runs both sides kRounds times, alternating which goes first.
Figures compare(const std::function<void()>& ours, const std::function<void()>& baseline) {
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            a.push_back(secondsOf(ours));
            b.push_back(secondsOf(baseline));
        } else {
            b.push_back(secondsOf(baseline));
            a.push_back(secondsOf(ours));
        }
    }
    return {median(a), median(b)};
}

// The baseline of the derivation: the same rules, straight over nlohmann-json.
void deriveByHand(const std::string& body, std::string& text, std::vector<std::string>& pictures) {
    // Cleared before any early return, so a body that can't be read yields empty results, not
    // those of an earlier call.
    text.clear();
    pictures.clear();
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // test below.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return;
    auto entries = parsed.find("content");
    if (entries == parsed.end() || !entries->is_array()) return;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto type = entry.find("type");
        // A missing or non-numeric type counts as 0, so such an entry is still read as text. Kinds
        // other than 0 and 1 add nothing.
        std::int64_t kind =
            type != entry.end() && type->is_number() ? type->get<std::int64_t>() : 0;
        if (kind == 0) {
            auto t = entry.find("text");
            if (t != entry.end() && t->is_string()) text += t->get_ref<const std::string&>();
        } else if (kind == 1) {
            auto path = entry.find("filepath");
            if (path != entry.end() && path->is_string())
                pictures.push_back(path->get<std::string>());
        }
    }
}

// The baseline of the key-value mapping: the same record filled field by field.
std::shared_ptr<QXTodoChunksModel> itemByHand(const qx::Dictionary& d) {
    // A key absent from the dictionary leaves the field as the model's constructor set it; a key
    // that is present goes through stringOr or int64Or.
    auto item = std::make_shared<QXTodoChunksModel>();
    auto text = [&](const char* key, std::string& field) {
        if (const qx::Value* v = d.find(key)) field = v->stringOr();
    };
    auto integer = [&](const char* key, std::int64_t& field) {
        if (const qx::Value* v = d.find(key)) field = v->int64Or();
    };
    text("note_id", item->note_id);
    text("chunk_id", item->chunk_id);
    text("team_id", item->team_id);
    text("team_role", item->team_role);
    text("top", item->top);
    text("done", item->done);
    // Content and the three constant_days/months values go through the model's setters, not plain
    // assignment. Main sums constant_days_of_weekArray, which nothing here fills directly.
    if (const qx::Value* v = d.find("content")) item->setContent(v->stringOr());
    integer("create_at", item->create_at);
    integer("update_at", item->update_at);
    integer("delete_at", item->delete_at);
    integer("done_at", item->done_at);
    integer("top_at", item->top_at);
    integer("sort", item->sort);
    text("notify_sms", item->notify_sms);
    text("notify_popup", item->notify_popup);
    integer("notify_hour", item->notify_hour);
    integer("notify_minute", item->notify_minute);
    text("notify_predefined_aheads", item->notify_predefined_aheads);
    text("constant_pattern", item->constant_pattern);
    if (const qx::Value* v = d.find("constant_days_of_week"))
        item->setConstant_days_of_week(v->int64Or());
    if (const qx::Value* v = d.find("constant_days_of_month"))
        item->setConstant_days_of_month(v->int64Or());
    if (const qx::Value* v = d.find("constant_months_of_year"))
        item->setConstant_months_of_year(v->int64Or());
    text("constant_over_pattern", item->constant_over_pattern);
    integer("constant_times", item->constant_times);
    text("constant_at", item->constant_at);
    text("creater_id", item->creater_id);
    text("creater_nickname", item->creater_nickname);
    text("doer_id", item->doer_id);
    text("closed", item->closed);
    return item;
}

// Records is the number handled in one round, matching the per-round medians. With 1000 records,
// 0.02 s for ours and 0.01 s for the baseline print a ratio of 2.00 and 50000 against 100000
// records/s; below 1 means ours is faster.
void report(const char* name, const Figures& f, double records) {
    std::printf("ratio %s %s\n", name, qx::numtext::formatFixed(f.ours / f.baseline, 2).c_str());
    std::printf("rate %s %s records/s (baseline %s records/s)\n", name,
                qx::numtext::formatFixed(records / f.ours, 0).c_str(),
                qx::numtext::formatFixed(records / f.baseline, 0).c_str());
}

} // namespace

int main() {
    const int kNotes = 1000;
    // Built before the clock starts, so generating the bodies is in neither side's time.
    std::vector<std::string> bodies;
    for (int i = 0; i < kNotes; ++i)
        bodies.push_back(noteBody(i));
    // Each side adds up what it produced over all rounds. This keeps the results in use and lets
    // the totals be compared, since both sides run equally often.
    std::size_t sink = 0, sinkByHand = 0;
    Figures content = compare(
        [&] {
            for (const auto& body : bodies) {
                // Fresh outputs for each body, here and in the baseline, so both sides pay for the
                // same allocations.
                std::string text;
                std::vector<std::string> pictures;
                QXNoteContent::derive(body, text, pictures);
                sink += text.size() + pictures.size();
            }
        },
        [&] {
            for (const auto& body : bodies) {
                std::string text;
                std::vector<std::string> pictures;
                deriveByHand(body, text, pictures);
                sinkByHand += text.size() + pictures.size();
            }
        });
    // Tested before anything is printed: a ratio means little if the two sides did different work.
    if (sink != sinkByHand) {
        std::fprintf(stderr, "the two derivations disagree\n");
        return 1;
    }

    const int kItems = 5000;
    // Parsed ahead of timing, so the second figure covers the mapping from dictionary to model and
    // not the JSON parsing.
    std::vector<qx::Value> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(itemDictionary(i));
    Figures fromJson = compare(
        [&] {
            for (const auto& dictionary : items) {
                auto item = QXTodoChunksModel::kv_objectWithKeyValues(dictionary);
                // A null item adds 0, so a failed mapping shows up as a difference from the
                // baseline's sum. Destroying the item at the end of each pass is timed on both
                // sides.
                sink += item ? item->constant_days_of_weekArray.size() : 0;
            }
        },
        [&] {
            for (const auto& dictionary : items) {
                auto item = itemByHand(*dictionary.dictionary());
                sinkByHand += item->constant_days_of_weekArray.size();
            }
        });
    // The sums carry on from the first comparison, where they were equal, so a difference here
    // comes from the item readers.
    if (sink != sinkByHand) {
        std::fprintf(stderr, "the two item readers disagree\n");
        return 1;
    }

    // Reached only when both checks passed, so a failed run prints no figures at all.
    report("note_content_derivation", content, kNotes);
    report("todo_item_from_json", fromJson, kItems);
    return 0;
}
