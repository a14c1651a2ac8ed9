#include "SharePage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "NoteKinds.h"
#include "ServerDatabase.h"
#include "ShareText.h"
#include "SignInThrottle.h"
#include "StoredText.h"
#include "TextCoding.h"

namespace qx::server {

namespace {

std::string escaped(const std::string& text) {
    return markupEscaped(text);
}

// The start of a page, up to its body's first element.
std::string pageStart(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           escaped(title) +
           "</title>\n<style>\n"
           "body{font-family:sans-serif;max-width:720px;margin:40px auto;padding:0 16px;"
           "color:#222;line-height:1.6}\n"
           "h1{font-size:22px}\n.note{white-space:pre-wrap;word-wrap:break-word}\n"
           ".item{margin:4px 0}\n.hint{color:#888;font-size:13px}\n.error{color:#c33}\n"
           "</style>\n</head>\n<body>\n";
}

constexpr const char* kPageEnd = "</body>\n</html>\n";

std::string page(const std::string& title, const std::string& body) {
    return pageStart(title) + body + kPageEnd;
}

SharePageReply message(int status, const std::string& text) {
    return {status, page(text, "<h1>" + escaped(text) + "</h1>\n")};
}

SharePageReply passwordForm(const std::string& token, bool wrong) {
    std::string body = "<h1>请输入访问密码</h1>\n";
    if (wrong) body += "<p class=\"error\">访问密码错误，请重新输入</p>\n";
    body += "<form method=\"post\" action=\"/s/" + escaped(token) +
            "\">\n<input name=\"pwd\" type=\"password\" maxlength=\"4\" autofocus "
            "autocomplete=\"off\">\n<button type=\"submit\">查看便签</button>\n</form>\n";
    return {wrong ? 403 : 200, page("请输入访问密码", body)};
}

// A moment of the server's clock as "2026-12-14 08:55:00 UTC", rounded up to the second (the
// form is open again from the time shown on).
std::string utcText(std::int64_t microseconds) {
    using namespace std::chrono;
    const sys_seconds time{seconds{(microseconds + 999'999) / 1'000'000}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// The password form refused until `until`: when it opens again, and in how many minutes.
SharePageReply lockedPage(std::int64_t until, std::int64_t now) {
    const std::string text = "尝试次数过多，请稍后再试";
    const std::int64_t minutes = std::max<std::int64_t>(1, (until - now + 59'999'999) / 60'000'000);
    return {429, page(text, "<h1>" + escaped(text) + "</h1>\n<p>解锁时间：" + utcText(until) +
                                "（约 " + std::to_string(minutes) + " 分钟后）</p>\n")};
}

// Decoding a stored string of `bytes` holds at its height the quoted copy, the parser's two
// buffers of the token (each grown by doubling) and the value (decodeJsonString).
std::size_t decodeCost(std::size_t bytes) {
    return 6 * bytes + 4096;
}

// The height of a page's making for stored texts of these sizes: the note's body with its content
// decoded from it (seven times the note), and the items' bodies with the one being read.
std::size_t pageCost(std::size_t noteBytes, std::size_t itemBytes) {
    return noteBytes + decodeCost(noteBytes) + 2 * itemBytes + 64 * 1024;
}

// What the steps of a page hold of the budget: `held` is kept between steps, a step asks for
// room for what it builds on top of it. What was reserved for the page stays taken until the
// page is written (release()): the steps' heights then never wait on others.
class PageMemory {
public:
    explicit PageMemory(BodyBudget::Share* share)
        : share_(share), reserved_(share ? share->held() : 0) {}
    struct Busy {};
    // Room for `more` beside what is held; throws Busy when the budget has none.
    void need(std::size_t more) {
        if (share_ && !share_->resize(std::max(reserved_, held_ + more))) throw Busy{};
    }
    void hold(std::size_t bytes) {
        held_ = bytes;
        if (share_) share_->resize(std::max(reserved_, held_));
    }
    // The page is written: it alone stays counted.
    void release(std::size_t page) {
        reserved_ = 0;
        hold(page);
    }

private:
    BodyBudget::Share* share_;
    std::size_t reserved_;
    std::size_t held_ = 0;
};

// The bytes `text` takes once escaped.
std::size_t escapedSize(std::string_view text) {
    std::size_t size = text.size();
    for (char c : text)
        size += c == '&' ? 4 : c == '<' || c == '>' ? 3 : c == '"' || c == '\'' ? 5 : 0;
    return size;
}

bool samePassword(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

} // namespace

SharePageReply busyPage() {
    return message(503, "服务器繁忙，请稍后再试");
}

StoredShare readShare(ServerState& state, const std::string& token,
                      const std::optional<std::string>& password, const std::string& address,
                      BodyBudget::Share* share) {
    StoredShare out;
    const auto answer = [&](SharePageReply reply) {
        out = StoredShare{};
        out.answer = std::move(reply);
        return std::move(out);
    };
    const std::string ending = "/s/" + token;
    Statement s(state.db().handle(),
                "SELECT user_id, note_id, note_type, expire_at, body FROM shares "
                "WHERE substr(json_extract(body, '$.share_link'), -?) = ?");
    s.bind({static_cast<std::int64_t>(ending.size()), ending});
    if (!s.step()) return answer(message(404, "分享不存在或已取消"));
    const std::string owner = s.text(0), noteId = s.text(1), noteType = s.text(2);
    const std::int64_t expireAt = s.integer(3);
    out.shareBody = s.text(4);
    if (expireAt != 0 && expireAt <= state.now()) return answer(message(410, "分享已过期"));
    const NoteKind* kind = noteKindByType(noteType);
    if (!kind) return answer(message(404, "便签已删除"));
    // The note's stored body as text: it is read outside the lock, without building it. Its
    // size, and its items', come from the rows' headers: a view that finds no room for the
    // page reads no text (each read of an 8 MiB note held the lock for tens of milliseconds,
    // and 200 views at once kept every other request waiting for seconds).
    StoredText bodies(state.db().handle(), "records", "body");
    Statement note(state.db().handle(),
                   "SELECT delete_at, rowid FROM records WHERE kind=? AND user_id=? AND id=?");
    note.bind({kind->kind, owner, noteId});
    if (!note.step() || note.integer(0) != 0) return answer(message(404, "便签已删除"));
    const std::int64_t noteRow = note.integer(1);
    std::size_t budget = kSharePageStoredBytes;
    const std::size_t noteBytes = bodies.size(noteRow);
    std::vector<std::int64_t> itemRows;
    if (!kind->itemKind.empty()) {
        Statement items(state.db().handle(),
                        "SELECT rowid FROM records WHERE kind=? AND user_id=? AND parent=? AND "
                        "delete_at=0 ORDER BY create_at, id");
        items.bind({kind->itemKind, owner, noteId});
        while (items.step())
            itemRows.push_back(items.integer(0));
    }
    if (share) {
        // The page's making is reserved before any text is read: what its steps hold at their
        // height, for the note and the items the page can show.
        std::size_t itemBytes = 0;
        for (const std::int64_t row : itemRows)
            itemBytes += bodies.size(row);
        const std::size_t cost = pageCost(std::min(noteBytes, budget), std::min(itemBytes, budget));
        if (share->held() < cost && !share->resize(cost)) {
            out = StoredShare{};
            out.busy = true;
            out.pageBytes = cost;
            return out;
        }
    }
    if (noteBytes <= budget) {
        out.noteBody = bodies.read(noteRow);
        budget -= noteBytes;
    } else {
        out.cut = true;
    }
    const auto fields = storedTexts(out.shareBody, {"share_type", "access_pwd"});
    const auto field = [&](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    if (field("share_type") == "private") {
        if (!password) return answer(passwordForm(token, false));
        // A four-character password is guessed quickly unless tries are limited. The guessing
        // address is locked out first; the link as a whole only at a much larger count, so
        // one guesser cannot lock the link's viewers out.
        SignInThrottle& throttle = state.signInThrottle();
        if (const std::int64_t until = throttle.shareLockedUntil(token, address, state.now()))
            return answer(lockedPage(until, state.now()));
        if (!samePassword(*password, field("access_pwd"))) {
            throttle.recordShareFailure(token, address, state.now());
            return answer(passwordForm(token, true));
        }
    }
    if (kind->itemKind.empty()) return out;
    out.listsItems = true;
    out.todoMarks = kind->itemKind == "todo_chunk";
    for (const std::int64_t row : itemRows) {
        const std::size_t bytes = bodies.size(row);
        if (bytes > budget) {
            out.cut = true;
            break;
        }
        budget -= bytes;
        out.itemBodies.push_back(bodies.read(row));
    }
    return out;
}

SharePageReply sharePage(StoredShare stored, BodyBudget::Share* share) {
    if (stored.busy) {
        if (share) share->resize(0);
        return busyPage();
    }
    if (stored.answer) {
        if (share) share->resize(0); // its small page is not counted
        return std::move(*stored.answer);
    }
    PageMemory memory(share);
    std::size_t itemBytes = 0;
    for (const std::string& itemBody : stored.itemBodies)
        itemBytes += itemBody.size();
    memory.hold(stored.noteBody.size() + itemBytes);
    try {
        memory.need(decodeCost(stored.noteBody.size()));
        auto noteFields = storedTexts(stored.noteBody, {"title", "content"});
        stored.noteBody = std::string(); // what the page needs of it is read
        std::string title = validUtf8(std::move(noteFields["title"]));
        if (title.empty())
            title = validUtf8(storedTexts(stored.shareBody, {"note_title"})["note_title"]);
        if (title.empty()) title = "分享的便签";
        std::string content = std::move(noteFields["content"]);
        noteFields.clear();
        memory.hold(title.size() + content.size() + itemBytes);
        std::string text;
        if (!stored.listsItems) {
            // The entries' texts are decoded one by one and gathered (doubling) into the text.
            memory.need(decodeCost(content.size()));
            text = noteText(content);
            content = std::string();
            memory.hold(title.size() + text.capacity() + itemBytes);
        }
        // The page is written into one text reserved for it, as it will be sent.
        const std::size_t fixed = pageStart("").size() + 512;
        const std::size_t pageBytes = fixed + 2 * escapedSize(title) + escapedSize(text);
        std::string html;
        memory.need(pageBytes + escapedSize(title)); // and the page's start while it is added
        html.reserve(pageBytes);
        html += pageStart(title);
        html += "<h1>";
        appendMarkupEscaped(html, title);
        html += "</h1>\n";
        if (!stored.listsItems) {
            html += "<div class=\"note\">";
            appendMarkupEscaped(html, text);
            html += "</div>\n";
        }
        text = std::string();
        memory.hold(html.capacity() + itemBytes);
        for (std::string& itemBody : stored.itemBodies) {
            memory.need(decodeCost(itemBody.size()) + 3 * itemBody.size());
            auto fields = storedTexts(itemBody, {"content", "done"});
            const std::string itemText = noteText(fields["content"]);
            const bool done = fields["done"] == "on";
            fields.clear();
            itemBytes -= itemBody.size();
            itemBody = std::string();
            memory.hold(html.capacity() + itemBytes + itemText.capacity());
            const std::size_t needed = html.size() + 512 + escapedSize(itemText);
            if (needed > html.capacity()) {
                // Grown as a string grows; the old and the new text count during the copy.
                const std::size_t grown = std::max(needed, 2 * html.capacity());
                memory.need(grown);
                html.reserve(grown);
            }
            html += "<div class=\"item\">";
            if (stored.todoMarks) html += done ? "☑ " : "☐ ";
            appendMarkupEscaped(html, itemText);
            html += "</div>\n";
            memory.hold(html.capacity() + itemBytes + itemText.capacity());
        }
        memory.hold(html.capacity());
        if (stored.cut) html += "<p class=\"hint\">便签过长，只显示了一部分</p>\n";
        html += "<p class=\"hint\">只读分享</p>\n";
        html += kPageEnd;
        memory.release(html.capacity());
        return {200, std::move(html)};
    } catch (const PageMemory::Busy&) {
        memory.release(0);
        return busyPage();
    }
}

} // namespace qx::server
