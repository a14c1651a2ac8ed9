// notes_open: the common notes screen opened over 10,000 notes of about 1 KB each, until its
// list and its first note are drawn, against a QListView of the titles read with raw sqlite3
// (the same query order), in a window of the same size, until drawn.
#include "ScreensBench.h"

#include "EventWatch.h"
#include "NotesSeed.h"

#include "model/QXCommonModel.h"
#include "screens/notes/QXCommonController.h"
#include "screens/notes/QXCommonNoteQuery.h"
#include "storage/orm/DBHelper.h"

#include <QListView>
#include <QStringListModel>
#include <QTableView>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kNotes = 10000;
const QSize kWindow(1000, 680);

// Stores the notes in a single call. The time stamps rise with i, so the newest-first order is
// definite and note 10,000 comes before note 9,999.
void seed() {
    QXCommonModel::Records notes;
    for (int i = 1; i <= kNotes; ++i) {
        auto note = std::make_shared<QXCommonModel>();
        note->note_id = "open" + std::to_string(i);
        note->title = "便签 " + std::to_string(i);
        note->setContent(qx::bench::noteContent(i, "open"));
        // Cycles through 16 names: i = 15 gives theme16, i = 16 gives theme1.
        note->theme = "theme" + std::to_string(1 + i % 16);
        note->privacy = "off";
        note->top = "off";
        note->create_at = note->update_at = 1'700'000'000'000'000 + i;
        notes.push_back(note);
    }
    if (!QXCommonModel::saveToDBWithArray(notes)) benchFail("the notes could not be stored");
}

// Reads through its own read-only connection, past the application's storage layer; only the table
// name comes from DBHelper.
QStringList rawTitles(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        benchFail("raw sqlite3 could not open the database");
    const std::string sql =
        "SELECT title FROM " + DBHelper::sqlTableName(QXCommonModel::getTableName()) +
        " WHERE delete_at = 0 ORDER BY top_at DESC, update_at DESC, create_at DESC";
    sqlite3_stmt* statement = nullptr;
    QStringList titles;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        benchFail(sqlite3_errmsg(db));
    // Any result other than a row ends the loop, an error as well as the end of the data.
    // baselineOnce checks the count afterwards.
    while (sqlite3_step(statement) == SQLITE_ROW)
        titles.push_back(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              sqlite3_column_bytes(statement, 0)));
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return titles;
}

// Ours until every row is in the list (the rows past the first page come a turn later).
std::vector<double> wholeList;

// Opens the screen once and returns the seconds until both the list and the note have been
// painted. The time until all rows are listed goes to wholeList separately.
double oursOnce() {
    std::unique_ptr<QXCommonController> screen;
    EventWatch listPaint(QEvent::Paint), notePaint(QEvent::Paint);
    // The watches are armed before the screen exists, so the conditions test the pointers first.
    listPaint.arm([&](QWidget* w) {
        return screen && screen->menubarView() &&
               w == screen->menubarView()->tableView()->viewport();
    });
    notePaint.arm([&](QWidget* w) {
        return screen && screen->textView() && w == screen->textView()->viewport();
    });
    // The clock starts before the window is made, so building the controller and its view counts.
    const auto begin = BenchClock::now();
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = std::make_unique<QXCommonController>();
    layout->addWidget(screen->view());
    window->resize(kWindow);
    window->show();
    pumpUntil([&] { return listPaint.fired() && notePaint.fired(); }, "the screen's first paint");
    // The later of the two first paints counts: 80 ms for the list and 95 ms for the note give 95
    // ms.
    const double seconds =
        secondsBetween(begin, std::max(listPaint.firstAt(), notePaint.firstAt()));
    pumpUntil([&] { return screen->menubarView()->model()->rowCount() >= kNotes; },
              "the whole list");
    wholeList.push_back(secondsBetween(begin, BenchClock::now()));
    if (screen->menubarView()->model()->rowCount() < kNotes || screen->textView()->text().isEmpty())
        benchFail("the screen did not show the notes");
    // The conditions refer to the local screen, so the watches are disarmed before it is
    // destroyed.
    listPaint.disarm();
    notePaint.disarm();
    screen.reset();
    window.reset();
    settle();
    return seconds;
}

// The plain counterpart of oursOnce. Its clock starts before the query, so reading the titles
// counts as it does on the other side.
double baselineOnce(const std::string& file) {
    std::unique_ptr<QWidget> window;
    QListView* list = nullptr;
    EventWatch paint(QEvent::Paint);
    paint.arm([&](QWidget* w) { return list && w == list->viewport(); });
    const auto begin = BenchClock::now();
    const QStringList titles = rawTitles(file);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    list = new QListView(window.get());
    // Tells the view that all rows have the same height, so it need not measure each of the
    // 10,000.
    list->setUniformItemSizes(true);
    // The model has the list as its parent and the list the window, so deleting the window frees
    // all three.
    list->setModel(new QStringListModel(titles, list));
    layout->addWidget(list);
    window->resize(kWindow);
    window->show();
    pumpUntil([&] { return paint.fired(); }, "the list's first paint");
    const double seconds = secondsBetween(begin, paint.firstAt());
    if (titles.size() < kNotes) benchFail("raw sqlite3 read another number of titles");
    paint.disarm();
    window.reset();
    settle();
    return seconds;
}

// Seeds the notes, runs both sides in alternating rounds and prints the ratio. Rounds with timed
// false do the same work, but their times are not kept for it.
const ScreensFigure figure("notes_open", [](ScreensBenchContext& context) {
    seed();
    std::vector<double> ours, baseline;
    alternateRounds(
        context.rounds,
        [&](bool timed) {
            const double s = oursOnce();
            if (timed) ours.push_back(s);
        },
        [&](bool timed) {
            const double s = baselineOnce(context.databaseFile);
            if (timed) baseline.push_back(s);
        });
    printRatio("notes_open", ours, baseline);
    // Of ours: the list's read alone.
    std::vector<double> reads;
    // Measured after the alternating rounds, so these extra reads do not touch the times in the
    // ratio.
    for (int i = 0; i < context.rounds; ++i) {
        const auto begin = BenchClock::now();
        const auto rows = QXCommonNoteQuery::allRows();
        reads.push_back(secondsBetween(begin, BenchClock::now()));
    }
    std::printf("# notes_open: the list's read %.2f ms; ours until every row is listed %.2f ms\n",
                median(reads) * 1000, median(wholeList) * 1000);
    // The notes go again: the other figures start from an empty list.
    QXCommonModel::deleteWithWhere(DBWhere("note_id like 'open%'"));
});

} // namespace
