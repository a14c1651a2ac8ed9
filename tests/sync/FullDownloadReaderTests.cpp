// The full download's reader over real files: what it hands over of good replies, and where it
// refuses bad ones (never reading on past the fault).
#include "sync/QXFullDownloadReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Reader = QXFullDownloadReader;

// A temporary file holding text, removed when the test ends.
class ReplyFile {
public:
    explicit ReplyFile(const std::string& text) : file_(std::tmpfile(), &std::fclose) {
        EXPECT_TRUE(file_);
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file_.get()), text.size());
        // The reader works on the descriptor, beneath stdio's buffer, and without the flush it
        // could find the text missing or cut. The write leaves the descriptor's offset behind the
        // text, so the reader has to choose for itself where it starts.
        std::fflush(file_.get());
    }
    // The descriptor is only lent: file_ closes it, so a ReplyFile must outlive the Reader built
    // on it.
    int descriptor() const { return fileno(file_.get()); }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// One flag for each list. True has its records parsed and handed to the visitor; false has them
// only scanned and counted.
constexpr std::array<bool, Reader::kLists> kParseAll{true, true, true, true, true};

// The result of one outline pass, copied out so that it can be checked after the reader and its
// file are gone. An empty outline means the reply was refused; problem and failedAt then tell why
// and where.
struct Walk {
    std::optional<Reader::Outline> outline;
    std::vector<std::pair<std::size_t, std::string>> records; // list, compact JSON
    std::string problem;
    std::uint64_t failedAt = 0;
};

Walk walk(const std::string& text, Reader::Limits limits = {},
          std::array<bool, Reader::kLists> parse = kParseAll) {
    ReplyFile file(text);
    Reader reader(file.descriptor(), limits);
    Walk out;
    out.outline = reader.outline(parse, [&](std::size_t list, const qx::Value& record) {
        // A record that cannot be written as JSON is kept as "?", which equals none of the
        // expected texts.
        out.records.emplace_back(list, record.toJSON(false).value_or("?"));
        return true;
    });
    out.problem = reader.problem();
    out.failedAt = reader.failedAt();
    return out;
}

// The first title holds an escaped quote, both closing brackets and a backslash, which would
// mislead a reader that counts brackets without following texts. There are also spaces around
// punctuation, an empty list, a head member between two lists, records that are no objects, and
// white space after the closing brace.
const std::string kWhole =
    R"({"code":"OperationSuccess","common_notes":[{"note_id":"c1","title":"a \"]}\\ \u4fbf"},)"
    R"( {"note_id":"c2","n":{"deep":[1,[2,{"x":null}]]}}],"msg":"ok",)"
    "\n  \"timeline_chunks\" : [ ] ,\"timeline_notes\":[7,\"t\",true,-1.5e3,null],"
    R"("todo_chunks":[{"chunk_id":"i1"}],"todo_notes":[{}]}   )"
    "\n";

TEST(FullDownloadReader, HandsOverEveryRecordOfAGoodReplyAndItsHead) {
    const Walk got = walk(kWhole);
    ASSERT_TRUE(got.outline) << got.problem;
    const auto& outline = *got.outline;
    EXPECT_TRUE(outline.hasAllLists());
    EXPECT_EQ(outline.head.toJSON(false).value_or(""), R"({"code":"OperationSuccess","msg":"ok"})");
    EXPECT_EQ(outline.counts, (std::array<std::size_t, 5>{2, 1, 1, 5, 0}));
    const std::vector<std::pair<std::size_t, std::string>> expected{
        {0, R"({"note_id":"c1","title":"a \"]}\\ 便"})"},
        {0, R"({"note_id":"c2","n":{"deep":[1,[2,{"x":null}]]}})"},
        {3, "7"},
        {3, R"("t")"},
        {3, "true"},
        {3, "-1500"},
        {3, "null"},
        {2, R"({"chunk_id":"i1"})"},
        {1, "{}"},
    };
    EXPECT_EQ(got.records, expected);
}

TEST(FullDownloadReader, ReadsAListAgainFromItsPlace) {
    ReplyFile file(kWhole);
    Reader reader(file.descriptor());
    // The empty braces set all the flags to false, so this pass hands over no record and only
    // finds where the lists lie.
    auto outline = reader.outline({}, [](std::size_t, const qx::Value&) { return true; });
    ASSERT_TRUE(outline) << reader.problem();
    std::vector<std::string> notes;
    ASSERT_TRUE(reader.readList(*outline->lists[0], [&](const qx::Value& record) {
        notes.push_back(record["note_id"].stringOr());
        return true;
    }));
    EXPECT_EQ(notes, (std::vector<std::string>{"c1", "c2"}));
    std::size_t items = 0;
    // An empty list is read successfully without a single visit. The comma expression counts a
    // visit and still answers true, which lets the reading go on.
    ASSERT_TRUE(
        reader.readList(*outline->lists[4], [&](const qx::Value&) { return ++items, true; }));
    EXPECT_EQ(items, 0u);
    // A visitor that refuses a record ends the read as failed.
    EXPECT_FALSE(reader.readList(*outline->lists[3], [](const qx::Value&) { return false; }));
}

TEST(FullDownloadReader, ListsNotParsedAreScannedAndCounted) {
    std::array<bool, Reader::kLists> parse{};
    parse[2] = true;
    const Walk got = walk(kWhole, {}, parse);
    ASSERT_TRUE(got.outline) << got.problem;
    EXPECT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.outline->counts[0], 2u);
}

TEST(FullDownloadReader, AListKeyHoldingNoListIsNoList) {
    for (const char* text : {R"({"code":"OperationSuccess","common_notes":"x"})",
                             R"({"code":"NoteNotFound","msg":"gone"})", "{}", " { } "}) {
        SCOPED_TRACE(text);
        const Walk got = walk(text);
        ASSERT_TRUE(got.outline) << got.problem;
        EXPECT_FALSE(got.outline->hasAllLists());
        EXPECT_FALSE(got.outline->lists[0]);
    }
    // A value that is no list stays in the head under its own name, like any other member.
    const Walk got = walk(R"({"common_notes":{"a":1}})");
    ASSERT_TRUE(got.outline);
    EXPECT_EQ(got.outline->head["common_notes"]["a"].int64Or(), 1);
}

TEST(FullDownloadReader, RefusesBadRepliesWhereTheFaultIs) {
    // Bounds this small let short texts cross them.
    Reader::Limits small;
    small.maxRecordBytes = 64;
    small.maxHeadBytes = 48;
    small.maxDepth = 6;
    const std::string bigRecord = R"({"common_notes":[{"t":")" + std::string(200, 'x') + "\"}]}";
    struct Case {
        const char* name;
        std::string text;
        std::string problem;  // a part of what the reader says
        // An upper limit, not the exact place. The texts given 99 are shorter than that, so for
        // them only the problem is really tested.
        std::uint64_t atMost; // the offset it had reached
    };
    const std::vector<Case> cases{
        {"empty", "", "no JSON object", 0},
        {"a list at the top", "[]", "no JSON object", 1},
        {"a text at the top", R"("x")", "no JSON object", 1},
        {"cut in a record", R"({"common_notes":[{"note_id":"a")", "ends early", 99},
        {"cut after a comma", R"({"common_notes":[{"a":1},)", "ends early", 99},
        {"cut in a text", R"({"code":"Operat)", "ends early", 99},
        {"cut before the end", R"({"code":"OperationSuccess")", "ends early", 99},
        {"bytes after the end", "{} x", "bytes follow", 3},
        {"two objects", "{}{}", "bytes follow", 2},
        {"a list twice", R"({"common_notes":[],"common_notes":[]})", "comes twice", 99},
        {"a comma before the end of a list", R"({"todo_notes":[1,]})", "missing", 99},
        {"a record no JSON", R"({"todo_notes":[{"a":tru}]})", "no JSON", 99},
        {"brackets crossed", R"({"todo_notes":[{"a":[1}]]})", "no JSON", 99},
        {"records without a comma", R"({"todo_notes":[{"a":1} {"b":2}]})", "unexpected", 99},
        {"members without a comma", R"({"code":"x" "msg":"y"})", "unexpected", 99},
        {"a name no text", R"({code:1})", "name was expected", 1},
        {"a member without value", R"({"code" 1})", "no value", 99},
        {"a record past its bound", bigRecord, "larger than its bound", 18 + 64},
        {"a head past its bound", R"({"msg":")" + std::string(100, 'm') + "\"}", "larger", 8 + 48},
        {"nested past the bound", R"({"todo_notes":[[[[[[1]]]]]]})", "nested too deep", 20},
        {"a head nested past the bound", R"({"msg":[[[[[[1]]]]]]})", "nested too deep", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Walk got = walk(c.text, small);
        EXPECT_FALSE(got.outline);
        EXPECT_NE(got.problem.find(c.problem), std::string::npos) << got.problem;
        EXPECT_LE(got.failedAt, c.atMost) << got.problem;
    }
}

// Every cut of a good reply before its closing brace is refused, wherever it falls (in a name,
// a text, an escape, a number, between records), and nothing is read past the cut.
TEST(FullDownloadReader, EveryCutOfAReplyIsRefused) {
    // One past the outer closing brace. Three spaces and a line break follow it, so a cut at end
    // or later loses only white space and the reply is still good.
    const std::size_t end = kWhole.rfind('}') + 1;
    for (std::size_t cut = 0; cut < kWhole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Walk got = walk(kWhole.substr(0, cut));
        EXPECT_EQ(bool(got.outline), cut >= end) << got.problem;
        if (!got.outline) EXPECT_LE(got.failedAt, cut);
    }
}

TEST(FullDownloadReader, NestingUpToTheBoundIsRead) {
    Reader::Limits small;
    small.maxDepth = 6;
    // The reply's object and its list, then four more levels.
    const Walk got = walk(R"({"todo_notes":[[[[[1]]]]]})", small);
    ASSERT_TRUE(got.outline) << got.problem;
    // A nested list is one record, however many levels it has.
    EXPECT_EQ(got.records.size(), 1u);
}

} // namespace
