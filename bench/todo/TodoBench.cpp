// bench_todo: the to-do screen's item table against the natural baseline, on the same rows in
// the same run (offscreen):
// - todo_open_note: from choosing the big note until the item table's viewport has painted,
//   against raw sqlite3 statements giving the same rows into a minimal QAbstractTableModel
//   shown by a QTableView with 40 px rows;
// - todo_today, todo_future, todo_expired, todo_done: the same for each smart list (the
//   baseline joins the notes table for the privacy test);
// - todo_scroll: paging the big note's table down to its end, painting every page.
// Rows: one note of 50,000 items (25,000 open dated within 60 days either side of today,
// 25,000 done), 20 more notes of 100 items, 2 private notes of 1,000 items. Medians of five
// rounds that alternate which side goes first; the rows of both sides are compared.
#include "BenchAccount.h"
#include "BenchHome.h"

#include "model/QXNoteDatabase.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Date.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoController.h"
#include "screens/todo/QXTodoLoader.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "screens/todo/QXTodoMenubarView.h"
#include "sync/QXRecordStore.h"
#include "ui_support/EventPump.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using qx::bench::seconds;

namespace {

// Also the suffix of this account's table names, so the raw SQL finds the tables by appending it.
constexpr const char* kUser = "bench";
constexpr int kBigOpen = 25000, kBigDone = 25000, kSmallNotes = 20, kSmallItems = 100;
constexpr int kPrivateNotes = 2, kPrivateItems = 1000;

// The text goes into the JSON as it is, without escaping, so callers must pass text free of
// quotes, backslashes and control characters.
std::string body(const std::string& text) {
    return R"({"version":"101","content":[{"type":0,"text":")" + text + R"("}]})";
}

// Local calendar date, offset days from today, as yyyy-MM-dd. Negative offsets lie in the past,
// and SQLite's date() reads this form in the baseline queries.
std::string day(int offset) {
    return QDate::currentDate()
        .addDays(offset)
        .toString(QStringLiteral("yyyy-MM-dd"))
        .toStdString();
}

bool saveNote(const std::string& id, const std::string& privacy, std::int64_t at) {
    QXTodoModel note;
    note.note_id = id;
    note.title = "清单 " + id;
    note.privacy = privacy;
    note.top = "off";
    note.create_at = at;
    note.update_at = at;
    return note.saveToDB();
}

// Derives every field from n, so each run seeds the same mix relative to the current time. A
// finished item is either closed or done, never both: of the finished ones, multiples of five are
// closed and the rest done.
bool saveItem(const std::string& noteId, const std::string& id, int n, bool done) {
    QXTodoChunksModel item;
    item.note_id = noteId;
    item.chunk_id = id;
    item.setContent(body("事项 " + id + " 的内容"));
    item.sort = n;
    // Pins every 997th item, with its own number as top_at, so that the pinned items have an order
    // among themselves. In the big note these are 0, 997, 1994 and so on up to 49850.
    item.top = n % 997 == 0 ? "on" : "off";
    item.top_at = n % 997 == 0 ? n : 0;
    item.closed = done && n % 5 == 0 ? "on" : "off";
    item.done = done && n % 5 != 0 ? "on" : "off";
    // Microseconds since the epoch, the unit in which the day window is compared with done_at.
    // Each step of n moves create_at back by one second.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    item.create_at = now - std::int64_t(n) * 1000000;
    if (done) {
        // Spread over the last 120 days: some today.
        item.done_at = now - std::int64_t(n % 2880) * 3600LL * 1000000;
        item.constant_at = day(-(n % 120));
    } else {
        // Cycles through 121 days centred on today: n = 0 gives 60 days ago, 60 gives today and
        // 120 gives 60 days ahead. This puts open items in each of the three dated lists.
        item.constant_at = day(n % 121 - 60);
    }
    return item.saveToDB();
}

// Stores the account first, then writes all notes and items in one transaction, which spares a
// commit for each of the tens of thousands of rows. The first failed save makes the whole function
// return false.
bool seed() {
    if (!qx::bench::storeSignedInAccount(kUser)) return false;
    return QXRecordStore::inTransaction([] {
        std::int64_t at = 1000;
        if (!saveNote("big", "off", at++)) return false;
        // Items 0 to 24,999 are open and 25,000 to 49,999 finished, so in the big note's table the
        // finished half follows the open half.
        for (int i = 0; i < kBigOpen + kBigDone; ++i)
            if (!saveItem("big", "b" + std::to_string(i), i, i >= kBigOpen)) return false;
        for (int n = 0; n < kSmallNotes; ++n) {
            const std::string id = "s" + std::to_string(n);
            // The small notes are newer: the big one is not the first opened.
            if (!saveNote(id, "off", 2000 + n)) return false;
            // Every third item is finished, 34 of the 100 in each note.
            for (int i = 0; i < kSmallItems; ++i)
                if (!saveItem(id, id + "-" + std::to_string(i), i, i % 3 == 0)) return false;
        }
        // These items match the smart lists by date and state but belong to private notes. If one
        // side left out the privacy test, the comparison of rows in main would fail.
        for (int n = 0; n < kPrivateNotes; ++n) {
            const std::string id = "p" + std::to_string(n);
            if (!saveNote(id, "on", at++)) return false;
            for (int i = 0; i < kPrivateItems; ++i)
                if (!saveItem(id, id + "-" + std::to_string(i), i, i % 2 == 0)) return false;
        }
        return true;
    });
}

// --- the baseline: raw statements into a minimal table model

struct RawRow {
    std::string chunk_id;
    QString text;
};

// A flat, one-column model with as little work per cell as possible, so the baseline's time is
// mostly the query and the view itself.
class RawModel : public QAbstractTableModel {
public:
    std::vector<RawRow> rows;
    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent is a cell, and cells of a table have no children, so the answer there
        // must be zero.
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 1;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Fonts, colours, alignment and the other roles get an empty value, which makes the view
        // use its defaults.
        if (role != Qt::DisplayRole) return {};
        return rows[std::size_t(index.row())].text;
    }
    void reset(std::vector<RawRow> fresh) {
        // The swap has to happen between the begin and end calls, so that the view drops the
        // indexes and the layout it kept for the old rows.
        beginResetModel();
        rows = std::move(fresh);
        endResetModel();
    }
};

// The first key is 0 for open and 1 for finished items, so open ones come first. IS gives 0 for a
// null where = would give null, so an item with no value in done or closed counts as open.
const char* kOrder = " ORDER BY (c.done IS 'on' OR c.closed IS 'on'), c.top_at DESC, "
                     "c.sort DESC, c.done_at DESC";
const char* kOpen = "c.done IS NOT 'on' AND c.closed IS NOT 'on'";
const char* kFinished = "(c.done IS 'on' OR c.closed IS 'on')";

// Builds the query for one list. An empty name means the big note, which needs no join; a name
// other than Today, Future or Expired selects every finished item, which is how Done is handled.
std::string rawSql(const std::string& list, const QXTodoDayWindow& today) {
    const std::string items = "\"todo_note_chunks_" + std::string(kUser) + "\"";
    const std::string notes = "\"todo_note_outside_" + std::string(kUser) + "\"";
    const std::string select = "SELECT c.chunk_id, c.content_text FROM " + items + " c ";
    if (list.empty()) return select + "WHERE c.delete_at = 0 AND c.note_id = 'big'" + kOrder;
    std::string where;
    const std::string d = "'" + today.dayText + "'";
    // Today joins two rules: open items go by their planned date, finished ones by when they were
    // finished. The end of the window is excluded, so an item finished exactly at midnight belongs
    // to one day only.
    if (list == "Today")
        where = "((" + std::string(kOpen) + " AND date(c.constant_at) = " + d + ") OR (" +
                kFinished + " AND c.done_at >= " + std::to_string(today.startMicros) +
                " AND c.done_at < " + std::to_string(today.endMicros) + "))";
    else if (list == "Future")
        where = "(" + std::string(kOpen) + " AND date(c.constant_at) > " + d + ")";
    else if (list == "Expired")
        where = "(" + std::string(kOpen) + " AND date(c.constant_at) < " + d + ")";
    else
        where = kFinished;
    return select + "JOIN " + notes + " n ON n.note_id = c.note_id WHERE c.delete_at = 0 AND " +
           where + " AND n.privacy = 'off'" + kOrder;
}

// Opens its own read-only connection on every call, so opening the file and preparing the
// statement are part of the baseline's time. A failure to open or prepare gives an empty list,
// which shows up as a difference when the sides are compared.
std::vector<RawRow> rawRows(const std::string& sql) {
    std::vector<RawRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QXNoteDatabase::databasePath().c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        // SQLite hands back a handle even when opening fails, and it has to be closed all the
        // same.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* id = sqlite3_column_text(statement, 0);
            const auto* text = sqlite3_column_text(statement, 1);
            // The column pointers last only until the next step, so both values are copied here.
            // Nulls become empty strings, and line feeds are removed so that the text stays on one
            // line.
            rows.push_back({id ? reinterpret_cast<const char*>(id) : "",
                            QString::fromUtf8(text ? reinterpret_cast<const char*>(text) : "")
                                .remove(QLatin1Char('\n'))});
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The model is declared before the table, so it is destroyed after the view that uses it.
struct Raw {
    RawModel model;
    QTableView table;
    Raw() {
        table.setModel(&model);
        table.horizontalHeader()->hide();
        table.horizontalHeader()->setStretchLastSection(true);
        table.verticalHeader()->hide();
        // Fixed heights keep the view from measuring the contents of rows, which would cost far
        // more with 50,000 of them.
        table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table.verticalHeader()->setDefaultSectionSize(40);
        table.resize(330, 610);
        table.show();
    }
    void open(const std::string& list, const QXTodoDayWindow& today) {
        model.reset(rawRows(rawSql(list, today)));
        // repaint() paints before it returns, whereas update() would only schedule it; this way
        // the painting falls within the measured time.
        table.viewport()->repaint();
    }
};

// Starts at the top and paints once for each page. setValue limits the value to the maximum, so
// the loop ends: with a maximum of 100 and a page of 40 the stops are 40, 80 and 100.
void pageToEnd(QTableView* table) {
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(0);
    table->viewport()->repaint();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        table->viewport()->repaint();
    }
}

// Drives the real controller and its view. It has to be created after seeding, because the
// constructor picks its two notes from the list the controller has loaded.
struct Ours {
    std::unique_ptr<QXTodoController> controller;
    QXTodoController::NotePtr big, small;
    Ours() {
        controller = std::make_unique<QXTodoController>();
        QWidget* view = controller->view();
        view->resize(1100, 700);
        view->show();
        waitLoaded();
        // The big note is found by its id; small ends up as the last other note in the list.
        for (const auto& note : controller->listArray())
            (note->note_id == "big" ? big : small) = note;
    }
    // Loading finishes through events, so they are pumped until the controller is idle. The forced
    // repaint then makes a measured open include the painting, as it does on the raw side.
    void waitLoaded() {
        qx::test::pumpEventsUntil([&] { return !controller->isLoading(); },
                                  std::chrono::seconds(120));
        controller->tableView()->viewport()->repaint();
    }
    // Takes the same list names as rawSql, with the empty one again standing for the big note, so
    // one name opens matching rows on both sides.
    void open(const std::string& list) {
        if (list.empty())
            controller->todoMenubarEvent(big, QXTodoMenubarView::kOpen);
        else
            controller->todoMenubarEvent(QXTodoSmartList::placeholder(list),
                                         QXTodoMenubarView::kSmartList);
        waitLoaded();
    }
    // Back to a small note between measures, so every open reads its rows afresh.
    void rest() {
        controller->todoMenubarEvent(small, QXTodoMenubarView::kOpen);
        waitLoaded();
    }
};

} // namespace

int main(int argc, char** argv) {
    // HOME has to be switched before anything asks for the database path, so that the seeding goes
    // into the benchmark's own folder.
    qx::bench::freshHome("/tmp", "qx-bench-todo");
    // The last argument keeps a platform already set by the caller. QApplication reads the
    // variable when it is constructed, so this must come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    if (!seed()) {
        std::fprintf(stderr, "seeding the to-do tables failed\n");
        return 1;
    }
    Ours ours;
    Raw raw;
    // Prints single, unrepeated timings that split up the cost of an open, then leaves without
    // running the comparison.
    if (argc > 1 && std::string(argv[1]) == "parts") {
        // Where the time of an open goes: the query alone, then the whole open.
        std::printf("query %.3f s\n", seconds([] { QXTodoLoader::itemsOfNote("big"); }));
        std::printf("raw %.3f s\n", seconds([] { rawRows(rawSql("", {})); }));
        std::printf("every column but the body %.3f s\n", seconds([] {
                        std::string columns;
                        // The name is selected twice because rawRows reads two columns. The loop
                        // joins all column names but content, so the query below shows what
                        // reading the body costs.
                        for (const RawRow& c :
                             rawRows("SELECT name, name FROM pragma_table_info('todo_note_chunks_" +
                                     std::string(kUser) + "')"))
                            if (c.chunk_id != "content")
                                columns += (columns.empty() ? "" : ", ") + c.chunk_id;
                        QXTodoChunksModel::searchWithSQL(
                            "select " + columns +
                            " from @t where delete_at = 0 and note_id = 'big'"
                            " order by (done is 'on' or closed is 'on'), top_at desc, sort desc,"
                            " done_at desc");
                    }));
        std::printf("shown columns only %.3f s\n", seconds([] {
                        QXTodoChunksModel::searchWithSQL(
                            "select note_id, chunk_id, content_text, done, closed, top, top_at,"
                            " sort, done_at, constant_pattern, constant_at from @t where"
                            " delete_at = 0 and note_id = 'big' order by (done is 'on' or"
                            " closed is 'on'), top_at desc, sort desc, done_at desc");
                    }));
        return 0;
    }
    const QXTodoDayWindow today = QXTodoDayWindow::containing(qx::Date::now());
    struct Figure {
        const char* name;
        std::string list;
        std::vector<double> ours, raw;
    };
    // The names are passed to both sides as they are. The entry for the big note has to stay
    // first, since the last printed rate reads it by position.
    std::vector<Figure> figures{{"todo_open_note", "", {}, {}},
                                {"todo_today", "Today", {}, {}},
                                {"todo_future", "Future", {}, {}},
                                {"todo_expired", "Expired", {}, {}},
                                {"todo_done", "Done", {}, {}}};
    std::vector<double> scrollOurs, scrollRaw;
    for (int round = 0; round < 5; ++round) {
        for (Figure& figure : figures) {
            for (int side = 0; side < 2; ++side) {
                // In even rounds ours goes first, in odd rounds the baseline, so neither side
                // regularly finds the file cache warmed by the other.
                if ((round + side) % 2 == 0) {
                    // Leaves the previous list outside the timed part, so going back to the small
                    // note is not counted.
                    ours.rest();
                    figure.ours.push_back(seconds([&] { ours.open(figure.list); }));
                } else {
                    figure.raw.push_back(seconds([&] { raw.open(figure.list, today); }));
                }
            }
            // Both sides show the same rows in the same order.
            const auto& mine = ours.controller->chunksArray();
            // Compares ids position by position, so a difference in order fails as well as a
            // missing row. Both sides still show this list here, because ours.rest() runs only
            // before the next open.
            bool same = mine.size() == raw.model.rows.size();
            for (std::size_t i = 0; same && i < mine.size(); ++i)
                same = mine[i]->chunk_id == raw.model.rows[i].chunk_id;
            if (!same) {
                std::fprintf(stderr, "%s: the two sides show different rows (%zu against %zu)\n",
                             figure.name, mine.size(), raw.model.rows.size());
                return 1;
            }
            if (round == 0) std::printf("# %s: %zu rows\n", figure.name, raw.model.rows.size());
        }
        // The last figure left both tables on the Done list, so the big note is opened again,
        // untimed, before scrolling.
        ours.open("");
        raw.open("", today);
        if (round % 2 == 0) {
            scrollOurs.push_back(seconds([&] { pageToEnd(ours.controller->tableView()); }));
            scrollRaw.push_back(seconds([&] { pageToEnd(&raw.table); }));
        } else {
            scrollRaw.push_back(seconds([&] { pageToEnd(&raw.table); }));
            scrollOurs.push_back(seconds([&] { pageToEnd(ours.controller->tableView()); }));
        }
    }
    using qx::bench::median;
    // Ours over the baseline in time, so 1.00 is level and smaller is faster. With five rounds the
    // median is the third value in order, which keeps one slow round from moving the result.
    for (const Figure& figure : figures)
        std::printf("ratio %s %.2f\n", figure.name, median(figure.ours) / median(figure.raw));
    std::printf("ratio todo_scroll %.2f\n", median(scrollOurs) / median(scrollRaw));
    std::printf("rate todo_open_note %.1f ms\n", median(figures[0].ours) * 1000.0);
    return 0;
}
