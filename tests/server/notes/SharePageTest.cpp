// A share link opens in a browser: it leads to the server itself and answers the shared note's
// text as a read-only page (escaped), behind the share's access password and within its
// validity; cancelled shares, deleted notes and expired shares each get a page that says so.
#include <httplib.h>

#include "AllocationMeter.h"
#include "NotesServerFixture.h"

#include <chrono>
#include <future>
#include <vector>

namespace qx::server::test {
namespace {

using nlohmann::json;

class SharePage : public NotesServerFixture {
protected:
    // Shares the note and answers the link the client gets.
    std::string shareLink(const std::string& noteId, const std::string& type,
                          const json& extra = json::object()) {
        json body = {{"note_id", noteId},
                     {"note_title", "分享标题"},
                     {"note_type", type},
                     {"share_type", "public"},
                     {"validity_type", "permanent"}};
        body.update(extra);
        Reply r = client.send("POST", "/note/share", body);
        EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
        lastShareId = r.body["data"].value("share_id", "");
        return r.body["data"].value("share_link", "");
    }
    // A browser at the server's own address. It waits as long as a person would: a large page
    // made under the sanitizers on two busy cores takes longer than the library's 5 s.
    httplib::Client browser() {
        httplib::Client browser("127.0.0.1", server.port());
        browser.set_read_timeout(std::chrono::seconds(60));
        browser.set_write_timeout(std::chrono::seconds(60));
        return browser;
    }
    // What a browser gets for the link (the server's own address, so its path is enough).
    httplib::Result open(const std::string& link) {
        return browser().Get(link.substr(server.baseURL().size()));
    }
    // Posts the password form, from `from` (a loopback address) when given.
    httplib::Result submit(const std::string& link, const std::string& form,
                           const std::string& from = "") {
        httplib::Client poster = browser();
        if (!from.empty()) poster.set_interface(from);
        return poster.Post(link.substr(server.baseURL().size()), form,
                           "application/x-www-form-urlencoded");
    }
    std::string commonNote(const std::string& title, const std::string& content) {
        Reply r = client.send("POST", "/common_note", json{{"title", title}, {"content", content}});
        EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
        return r.body.value("note_id", "");
    }
    std::string lastShareId;
};

const std::string kContent =
    R"({"version":"101","content":[{"type":0,"text":"第一行 <script>alert(1)</script>\n& 第二行"},)"
    R"({"type":1,"filepath":"pic-1"},{"type":0,"text":"结尾"}]})";

TEST_F(SharePage, ALinkLeadsToTheServerAndShowsTheNotesTextEscaped) {
    const std::string link = shareLink(commonNote("购物 <清单>", kContent), "common_note");
    ASSERT_EQ(link.rfind(server.baseURL() + "/s/", 0), 0u) << link;
    auto page = open(link);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    const std::string& html = page->body;
    EXPECT_NE(html.find("<title>购物 &lt;清单&gt;</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("第一行 &lt;script&gt;alert(1)&lt;/script&gt;\n&amp; 第二行[图片]结尾"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<form"), std::string::npos) << "a public share asks for nothing";
}

TEST_F(SharePage, APrivateShareAsksForItsPasswordFirst) {
    const std::string link = shareLink(commonNote("私密", kContent), "common_note",
                                       {{"share_type", "private"}, {"access_pwd", "ab12"}});
    auto asked = open(link);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 200);
    EXPECT_NE(asked->body.find("请输入访问密码"), std::string::npos);
    EXPECT_NE(asked->body.find("<form method=\"post\""), std::string::npos);
    EXPECT_EQ(asked->body.find("第一行"), std::string::npos) << "the text before the password";

    for (const char* wrong : {"pwd=ab13", "pwd=", "other=ab12", "pwd=AB12"}) {
        auto refused = submit(link, wrong);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << wrong;
        EXPECT_NE(refused->body.find("访问密码错误"), std::string::npos) << wrong;
        EXPECT_EQ(refused->body.find("第一行"), std::string::npos) << wrong;
    }
    auto shown = submit(link, "pwd=ab12");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("第一行"), std::string::npos);
}

TEST_F(SharePage, PasswordGuessesAreLimitedAsSignInsAre) {
    const std::string link = shareLink(commonNote("私密", kContent), "common_note",
                                       {{"share_type", "private"}, {"access_pwd", "ab12"}});
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(submit(link, "pwd=zz" + std::to_string(10 + i))->status, 403) << i;
    auto refused = submit(link, "pwd=ab12");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_NE(refused->body.find("尝试次数过多，请稍后再试"), std::string::npos);
    EXPECT_EQ(refused->body.find("第一行"), std::string::npos);
    server.setTime(server.nowMicroseconds() + 15LL * 60 * 1'000'000 + 1);
    EXPECT_EQ(submit(link, "pwd=ab12")->status, 200);
}

// One address guessing locks that address out of the link; another visitor with the password
// still reads the note (and has a count of its own).
TEST_F(SharePage, GuessesLockTheGuessingAddressNotTheLinksViewers) {
    const std::string link = shareLink(commonNote("私密", kContent), "common_note",
                                       {{"share_type", "private"}, {"access_pwd", "ab12"}});
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(submit(link, "pwd=zz" + std::to_string(10 + i), "127.0.3.1")->status, 403) << i;
    auto refused = submit(link, "pwd=ab12", "127.0.3.1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_NE(refused->body.find("尝试次数过多，请稍后再试"), std::string::npos);
    EXPECT_NE(refused->body.find("解锁时间"), std::string::npos) << refused->body;
    EXPECT_EQ(refused->body.find("第一行"), std::string::npos);

    auto viewer = submit(link, "pwd=ab12", "127.0.3.2");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->status, 200);
    EXPECT_NE(viewer->body.find("第一行"), std::string::npos);
    EXPECT_EQ(submit(link, "pwd=zz99", "127.0.3.2")->status, 403) << "a count of its own";
}

// Guesses from many addresses lock the link as a whole, at a much larger count, until a time
// the page shows; the right password then waits for that time too.
TEST_F(SharePage, ManyGuessingAddressesLockTheLinkUntilTheTimeShown) {
    const std::int64_t start = 1'797'237'600'000'000; // 2026-12-14 08:40:00 UTC
    server.setTime(start);
    const std::string link = shareLink(commonNote("私密", kContent), "common_note",
                                       {{"share_type", "private"}, {"access_pwd", "ab12"}});
    auto guess = [&](int i) {
        return submit(link, "pwd=g" + std::to_string(100 + i),
                      "127.0.4." + std::to_string(i / 10 + 1));
    };
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(guess(i)->status, 403) << i;
    EXPECT_EQ(submit(link, "pwd=ab12", "127.0.5.1")->status, 200) << "below the link's count";
    ASSERT_EQ(guess(99)->status, 403);

    server.setTime(start + 60'000'000);
    for (const char* from : {"127.0.5.2", "127.0.5.3"}) {
        auto locked = submit(link, "pwd=ab12", from);
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->status, 429) << from;
        EXPECT_NE(locked->body.find("尝试次数过多，请稍后再试"), std::string::npos);
        EXPECT_NE(locked->body.find("2026-12-14 08:55:00 UTC"), std::string::npos) << locked->body;
        EXPECT_NE(locked->body.find("14 分钟"), std::string::npos) << locked->body;
        EXPECT_EQ(locked->body.find("第一行"), std::string::npos);
    }
    server.setTime(start + 15LL * 60 * 1'000'000);
    auto shown = submit(link, "pwd=ab12", "127.0.5.2");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("第一行"), std::string::npos);
}

TEST_F(SharePage, ExpiredCancelledAndDeletedSharesSaySo) {
    const std::string note = commonNote("n", kContent);
    const std::string timed = shareLink(
        note, "common_note", {{"validity_type", "default_duration"}, {"validity_duration", "1d"}});
    ASSERT_EQ(open(timed)->status, 200);
    const std::string cancelled = shareLink(note, "common_note");
    ASSERT_EQ(client.send("POST", "/note/unshare", json{{"share_id", lastShareId}}).code(),
              "OperationSuccess");
    const std::string deletedNote = commonNote("gone", kContent);
    const std::string ofDeleted = shareLink(deletedNote, "common_note");
    ASSERT_EQ(client.send("DELETE", "/common_note?note_id=" + deletedNote).code(),
              "OperationSuccess");
    server.setTime(server.nowMicroseconds() + 24LL * 3600 * 1'000'000 + 1);

    const struct {
        std::string link;
        int status;
        const char* says;
    } cases[] = {
        {timed, 410, "分享已过期"},
        {cancelled, 404, "分享不存在或已取消"},
        {ofDeleted, 404, "便签已删除"},
        {server.baseURL() + "/s/nosuchtoken", 404, "分享不存在或已取消"},
    };
    for (const auto& c : cases) {
        auto page = open(c.link);
        ASSERT_TRUE(page) << c.link;
        EXPECT_EQ(page->status, c.status) << c.link;
        EXPECT_NE(page->body.find(c.says), std::string::npos) << c.link << page->body;
        EXPECT_EQ(page->body.find("第一行"), std::string::npos) << c.link;
    }
}

TEST_F(SharePage, ToDoNotesShowTheirItems) {
    Reply todo = client.send(
        "POST", "/upgrade/todo_note",
        json{{"title", "待办"},
             {"chunks", json::array({{{"content", "买牛奶"}, {"sort", 1}, {"done", "on"}},
                                     {{"content", "写 <周报>"}, {"sort", 2}}})}});
    ASSERT_EQ(todo.code(), "OperationSuccess") << todo.body;
    const std::string link = shareLink(todo.body.value("note_id", ""), "todo_note");
    auto page = open(link);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("☑ 买牛奶"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("☐ 写 &lt;周报&gt;"), std::string::npos) << page->body;
}

TEST_F(SharePage, AHostileNotesPageCostsAboutItsSizeAndHoldsNoOneElseUp) {
    // 8 MB of "[": parsed as a document it took 745 MB and 5.8 s a view, under the lock every
    // request takes.
    const std::string hostile(8'000'000, '[');
    const std::string link = shareLink(commonNote("嵌套", hostile), "common_note");
    const std::size_t before = AllocationMeter::held();
    AllocationMeter::mark();
    {
        auto page = open(link);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // Not in the entries format: the content itself is shown.
        EXPECT_NE(page->body.find(hostile.substr(0, 1000)), std::string::npos);
    }
    // The page, the client's copy of it, and the stored texts it was made from.
    EXPECT_LT(AllocationMeter::peak() - before, 64u * 1024 * 1024);

    // Views at once, and meanwhile another account writes a note: the pages are made outside
    // the database lock, so the write is answered whatever the views cost.
    NotesTestClient other(server, "device-b");
    ASSERT_TRUE(server.createAccount("13800000002", "secret-2").size());
    ASSERT_EQ(other.signIn("13800000002", "secret-2").code(), "OperationSuccess");
    std::vector<std::future<int>> views;
    for (int i = 0; i < 4; ++i)
        views.push_back(std::async(std::launch::async, [&] {
            auto page = open(link);
            return page ? page->status : 0;
        }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(other.send("POST", "/common_note", json{{"title", "t"}, {"content", "[]"}}).code(),
              "OperationSuccess");
    RecordProperty("other_request_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count()));
    // The pages share the server's memory budget: a view that found no room within the
    // server's wait (a slow machine) is told the server is busy, never given a broken page.
    int shown = 0;
    for (auto& view : views) {
        const int status = view.get();
        EXPECT_TRUE(status == 200 || status == 503) << status;
        shown += status == 200;
    }
    EXPECT_GE(shown, 1);
}

TEST_F(SharePage, ANotesTextIsReadFromItsEntriesAsTheClientWroteThem) {
    // Entries read without building the document: escapes decoded, pictures marked whatever
    // the type's spelling, entries without a text left out, a repeated key's last value taken.
    const struct {
        std::string content;
        std::string shows;
    } cases[] = {
        {R"({"content":[{"text":"a\u00e9\n\"b\""},{"type":"1"},{"type":1.0},{"type":0}]})",
         "aé\n&quot;b&quot;[图片][图片]"},
        {R"({"content":[{"text":1},{"text":"x","text":"y"},"z",[{"text":"w"}]]})", "y"},
        {R"({"content":"plain","content":[{"text":"last"}]})", "last"},
        {R"({"content":[{"text":"first"}],"content":"plain"})",
         "{&quot;content&quot;:[{&quot;text&quot;:&quot;first&quot;}],&quot;content&quot;:&quot;"
         "plain&quot;}"},
        {"not JSON <b>", "not JSON &lt;b&gt;"},
    };
    for (const auto& c : cases) {
        auto page = open(shareLink(commonNote("条目", c.content), "common_note"));
        ASSERT_TRUE(page);
        EXPECT_NE(page->body.find("<div class=\"note\">" + c.shows + "</div>"), std::string::npos)
            << c.content << "\n"
            << page->body;
    }
}

} // namespace
} // namespace qx::server::test
