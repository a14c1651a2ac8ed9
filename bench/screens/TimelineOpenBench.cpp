// bench_screens_timeline: the timeline screen opening a note of 499 items, against the natural
// baseline, on the same rows in the same run (offscreen):
// - timeline_open: a new QXTimelineController shown in its window until drawn (note list, the
//   note's items, the first item in the editor), against one raw sqlite3 SELECT of the note's
//   items (text and reminder, latest first) into a QStandardItemModel shown in a QTableView of
//   the same size until drawn.
// Medians of seven rounds that alternate which side goes first.
#include "BenchAccount.h"
#include "BenchHome.h"

#include "model/QXNoteDatabase.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/notes/QXTimelineController.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "sync/QXRecordStore.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>

using qx::bench::seconds;

namespace {

// Times two ways of bringing the same seeded rows to the screen: the timeline controller, and a
// plain query into a standard model and table. After the application and main queue are set up,
// seed() stores the account and rows, and each round runs openOurs and openRaw through the same
// draw(). Both return the row count of their model, and a ratio is printed only if both counts
// match the number seeded.
constexpr int kItems = 499;
// Both windows are resized to this, so each side paints the same area.
constexpr int kWidth = 1000, kHeight = 640;

// The account is stored before any row is saved, and the first failing step makes the whole call
// return false.
bool seed() {
    if (!qx::bench::storeSignedInAccount("bench")) return false;
    // One transaction covers the note and its 499 items, which spares a commit for each of the 500
    // saves.
    return QXRecordStore::inTransaction([] {
        QXTimelineModel note;
        note.note_id = "t1";
        note.title = "一年的行程";
        note.theme = "theme3";
        note.privacy = "off";
        note.top = "off";
        if (!note.saveToDB()) return false;
        for (int i = 0; i < kItems; ++i) {
            QXTimelineChunksModel item;
            item.note_id = "t1";
            item.chunk_id = "c" + std::to_string(i);
            item.setContent(QXTimelineItemAdder::body("第" + std::to_string(i) +
                                                      "件事：和同事开会讨论季度计划，带上报告\n"
                                                      "会后整理纪要发给大家"));
            // Days stop at 28, so every date is valid in any month. Item 100 gets 2026-05-17
            // 04:40, with "off" and "on". The five cycles repeat together only after 840 items, so
            // no two items share a time and the latest-first order has no ties.
            QXTimelineRemind{2025 + i % 3, 1 + i % 12,           1 + i % 28,          i % 24,
                             i % 60,       i % 2 ? "on" : "off", i % 3 ? "on" : "off"}
                .storeIn(item);
            if (!item.saveToDB()) return false;
        }
        return true;
    });
}

// grab() renders the widget into a pixmap before it returns, so the timed part ends with painting
// done. Events and main-queue blocks run first, so that work they deliver is in the picture.
void draw(QWidget* window) {
    window->resize(kWidth, kHeight);
    window->show();
    QApplication::processEvents();
    qx::dispatch::MainLoop::drain();
    window->grab();
}

// SQLite gives a null pointer for a NULL column, which becomes an empty string here. The text is
// copied because the pointer is valid only until the next step.
std::string text(sqlite3_stmt* statement, int column) {
    const auto* t = sqlite3_column_text(statement, column);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// The baseline: the rows straight from SQLite into a standard model and table.
int openRaw(std::unique_ptr<QStandardItemModel>& model, std::unique_ptr<QTableView>& table) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QXNoteDatabase::databasePath().c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        // -1 can never equal the seeded count, so main reports the failure.
        return -1;
    }
    const std::string sql =
        "SELECT chunk_id, content_text, remind_year, remind_month, remind_day, remind_hour,"
        " remind_minute FROM " +
        QXTimelineChunksModel::getTableName() +
        " WHERE delete_at = 0 AND note_id = 't1' ORDER BY remind_year DESC, remind_month DESC,"
        " remind_day DESC, remind_hour DESC, remind_minute DESC";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    model = std::make_unique<QStandardItemModel>(0, 2);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Columns 2 to 6 follow the order of the SELECT. Zero padding turns 2026, 5, 17, 4, 40
        // into "2026-05-17 04:40".
        const QString when = QString::asprintf(
            "%04lld-%02lld-%02lld %02lld:%02lld", sqlite3_column_int64(statement, 2),
            sqlite3_column_int64(statement, 3), sqlite3_column_int64(statement, 4),
            sqlite3_column_int64(statement, 5), sqlite3_column_int64(statement, 6));
        // The model takes ownership of the items.
        model->appendRow({new QStandardItem(QString::fromStdString(text(statement, 1))),
                          new QStandardItem(when)});
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    table = std::make_unique<QTableView>();
    // The view does not own its model, so the caller has to keep the model alive as long as the
    // table.
    table->setModel(model.get());
    table->verticalHeader()->setDefaultSectionSize(65);
    draw(table.get());
    return model->rowCount();
}

// Building the controller is part of the measured time, as the query and the model are on the
// other side.
int openOurs(std::unique_ptr<QXTimelineController>& screen) {
    screen = std::make_unique<QXTimelineController>();
    draw(screen->view());
    return screen->itemModel()->rowCount();
}

} // namespace

int main(int argc, char** argv) {
    qx::bench::freshHome("/tmp", "qx-bench-screens-timeline");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    if (!seed()) {
        std::fprintf(stderr, "seeding the timeline tables failed\n");
        return 1;
    }
    std::vector<double> ours, raw;
    int rowsOurs = 0, rowsRaw = 0;
    // Eight rounds with the first left out give seven samples for each side.
    for (int round = 0; round < 8; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Even rounds start with the controller and odd ones with the raw side, so neither
            // always profits from what the other left in the caches.
            const bool mine = (round + side) % 2 == 0;
            // These live outside the timed lambda, so tearing the windows down is not counted. The
            // table is declared after its model and is therefore destroyed before it.
            std::unique_ptr<QXTimelineController> screen;
            std::unique_ptr<QStandardItemModel> model;
            std::unique_ptr<QTableView> table;
            const double t = seconds([&] {
                if (mine)
                    rowsOurs = openOurs(screen);
                else
                    rowsRaw = openRaw(model, table);
            });
            // The first round warms both sides up.
            if (round > 0) (mine ? ours : raw).push_back(t);
        }
    }
    // Both counts come from the last round; a side that showed fewer rows would make the ratio
    // meaningless.
    if (rowsOurs != kItems || rowsRaw != kItems) {
        std::fprintf(stderr, "rows shown: %d and %d, not %d\n", rowsOurs, rowsRaw, kItems);
        return 1;
    }
    using qx::bench::median;
    std::printf("# %d items on each side; open %.4f s against %.4f s\n", kItems, median(ours),
                median(raw));
    std::printf("ratio timeline_open %.2f\n", median(ours) / median(raw));
    return 0;
}
