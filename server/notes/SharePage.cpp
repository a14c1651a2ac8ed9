#include "SharePage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "NoteKinds.h"
#include "SignInThrottle.h"
#include "TextCoding.h"

namespace qx::server {

using nlohmann::json;

namespace {

std::string escaped(const std::string& text) {
    return markupEscaped(text);
}

// Stored texts may hold any bytes; the page is UTF-8.
std::string valid(const std::string& text) {
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

// A text field of a stored body; empty when it is missing or not a text.
std::string textOf(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           escaped(title) +
           "</title>\n<style>\n"
           "body{font-family:sans-serif;max-width:720px;margin:40px auto;padding:0 16px;"
           "color:#222;line-height:1.6}\n"
           "h1{font-size:22px}\n.note{white-space:pre-wrap;word-wrap:break-word}\n"
           ".item{margin:4px 0}\n.hint{color:#888;font-size:13px}\n.error{color:#c33}\n"
           "</style>\n</head>\n<body>\n" +
           body + "</body>\n</html>\n";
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

std::string itemsText(ServerState& state, const Record& note, const NoteKind& kind) {
    std::string out;
    for (const Record& item : state.children(kind.itemKind, note.owner, note.id)) {
        if (item.deleteAt != 0) continue;
        std::string mark;
        if (kind.itemKind == "todo_chunk") mark = textOf(item.body, "done") == "on" ? "☑ " : "☐ ";
        out += "<div class=\"item\">" + escaped(mark + noteText(textOf(item.body, "content"))) +
               "</div>\n";
    }
    return out;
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

bool samePassword(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

} // namespace

std::string noteText(const std::string& content) {
    const json parsed = json::parse(content, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("content") || !parsed["content"].is_array())
        return valid(content);
    std::string out;
    for (const json& entry : parsed["content"]) {
        if (!entry.is_object()) continue;
        const json type = entry.value("type", json(0));
        const bool picture = type == json(1) || type == json("1");
        if (picture)
            out += "[图片]";
        else if (entry.contains("text") && entry["text"].is_string())
            out += entry["text"].get<std::string>();
    }
    return valid(out);
}

SharePageReply sharePage(ServerState& state, const std::string& token,
                         const std::optional<std::string>& password, const std::string& address) {
    const std::string ending = "/s/" + token;
    Statement s(state.db().handle(),
                "SELECT user_id, note_id, note_type, expire_at, body FROM shares "
                "WHERE substr(json_extract(body, '$.share_link'), -?) = ?");
    s.bind({static_cast<std::int64_t>(ending.size()), ending});
    if (!s.step()) return message(404, "分享不存在或已取消");
    const std::string owner = s.text(0), noteId = s.text(1), noteType = s.text(2);
    const std::int64_t expireAt = s.integer(3);
    const json share = json::parse(s.text(4), nullptr, false);
    if (expireAt != 0 && expireAt <= state.now()) return message(410, "分享已过期");
    const NoteKind* kind = noteKindByType(noteType);
    auto note = kind ? state.findOwned(kind->kind, owner, noteId) : std::nullopt;
    if (!note || note->deleteAt != 0) return message(404, "便签已删除");
    if (textOf(share, "share_type") == "private") {
        if (!password) return passwordForm(token, false);
        // A four-character password is guessed quickly unless tries are limited. The guessing
        // address is locked out first; the link as a whole only at a much larger count, so
        // one guesser cannot lock the link's viewers out.
        SignInThrottle& throttle = state.signInThrottle();
        if (const std::int64_t until = throttle.shareLockedUntil(token, address, state.now()))
            return lockedPage(until, state.now());
        if (!samePassword(*password, textOf(share, "access_pwd"))) {
            throttle.recordShareFailure(token, address, state.now());
            return passwordForm(token, true);
        }
    }
    std::string title = valid(textOf(note->body, "title"));
    if (title.empty()) title = valid(textOf(share, "note_title"));
    if (title.empty()) title = "分享的便签";
    std::string body = "<h1>" + escaped(title) + "</h1>\n";
    if (kind->itemKind.empty())
        body +=
            "<div class=\"note\">" + escaped(noteText(textOf(note->body, "content"))) + "</div>\n";
    else
        body += itemsText(state, *note, *kind);
    body += "<p class=\"hint\">只读分享</p>\n";
    return {200, page(title, body)};
}

} // namespace qx::server
