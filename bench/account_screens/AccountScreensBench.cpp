// bench_account_screens: the folder outline as the note screens open it, against the natural
// baseline, on the same rows in the same run (offscreen):
// - folder_outline_open: a new QXFolderController shown in a window until its expanded tree
//   has painted, against one raw sqlite3 SELECT of the standing folders grouped into a
//   QStandardItemModel shown in an expanded QTreeView;
// - folder_outline_scroll: scrolling each to its last row and painting.
// Rows: 2,000 folders (500 top-level with 3 sub-folders each), 200 deleted or disbanded, and
// 10,000 notes linked to folders. Medians of seven rounds that alternate which side goes first.
#include "BenchAccount.h"
#include "BenchHome.h"
#include "SharePageFigure.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXNoteDatabase.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/account/QXFolderController.h"
#include "sync/QXRecordStore.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <unordered_map>

using qx::bench::seconds;

namespace {

constexpr const char* kUser = "bench";
// Each top-level folder and its three sub-folders make four rows, so 500 * 4 = 2,000 folders
// stand; the kGone ones come on top of these and must not be shown.
constexpr int kTop = 500, kSubs = 3, kGone = 200, kLinks = 10000;

// The account is stored first, and a failure there ends the seeding before any folder is written.
// kUser also names the folder table that fillRaw reads, so both must keep using the same constant.
bool seed() {
    if (!qx::bench::storeSignedInAccount(kUser)) return false;
    return QXRecordStore::inTransaction([] {
        // Rises by one with each folder, so no two share a creation time and the baseline's ORDER
        // BY has no ties to settle.
        std::int64_t at = 1796090400;
        for (int t = 0; t < kTop; ++t) {
            QXFolderModel top;
            top.folder_id = "t" + std::to_string(t);
            top.folder_name = "文件夹 " + std::to_string(t);
            top.folder_create_at = at++;
            if (!top.saveToDB()) return false;
            for (int s = 0; s < kSubs; ++s) {
                QXFolderModel sub;
                // Gives ids such as "t7s2" under "t7", unique across all parents; the parent id is
                // what fillRaw groups by.
                sub.folder_id = top.folder_id + "s" + std::to_string(s);
                sub.parent_folder_id = top.folder_id;
                sub.folder_name = "子文件夹 " + std::to_string(s);
                sub.folder_create_at = at++;
                if (!sub.saveToDB()) return false;
            }
        }
        for (int g = 0; g < kGone; ++g) {
            // Even numbers get disband_at and odd ones delete_at, 100 of each. The value is
            // nonzero and one past the creation time, because at++ has already moved on. These
            // folders have no parent, so a side that failed to filter them would count extra
            // top-level rows.
            QXFolderModel gone;
            gone.folder_id = "g" + std::to_string(g);
            gone.folder_name = "已删除";
            gone.folder_create_at = at++;
            (g % 2 ? gone.delete_at : gone.disband_at) = at;
            if (!gone.saveToDB()) return false;
        }
        for (int n = 0; n < kLinks; ++n) {
            QXFolderNoteModel link;
            link.note_id = "n" + std::to_string(n);
            link.note_type = "common_note";
            // The remainder spreads the links evenly, 20 to each top-level folder: n0, n500, n1000
            // and so on go to t0. Sub-folders get none, and the baseline's SELECT does not read
            // this table.
            link.folder_id = "t" + std::to_string(n % kTop);
            if (!link.saveToDB()) return false;
        }
        return true;
    });
}

// SQLite answers a null pointer for SQL NULL, which becomes an empty string here, so a NULL parent
// counts as top-level. The text is copied because SQLite's buffer is valid only until the
// statement moves on.
std::string text(sqlite3_stmt* statement, int column) {
    const auto* t = sqlite3_column_text(statement, column);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// The baseline: one SELECT of the standing folders, grouped under their parents.
bool fillRaw(QStandardItemModel& model) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QXNoteDatabase::databasePath().c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle behind, so it is closed here too; closing a null
        // handle does nothing.
        sqlite3_close(db);
        return false;
    }
    // A table name cannot be a bound parameter, so it is joined into the text from the constant
    // kUser.
    const std::string sql = std::string("SELECT folder_id, folder_name, parent_folder_id FROM "
                                        "\"folder_") +
                            kUser +
                            "\" WHERE disband_at = 0 AND delete_at = 0 ORDER BY "
                            "folder_create_at DESC";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::unordered_map<std::string, QStandardItem*> tops;
    // Sub-folders wait here because newest-first order delivers them before their parent: t0 is
    // created first, so the rows come as t0s2, t0s1, t0s0, t0. Looking up the parent at once would
    // find nothing.
    std::vector<std::pair<std::string, QStandardItem*>> subs;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto* item = new QStandardItem(QString::fromStdString(text(statement, 1)));
        const std::string parent = text(statement, 2);
        if (parent.empty()) {
            tops.emplace(text(statement, 0), item);
            // From here the model owns the item; the pointer in tops is only borrowed to attach
            // children later.
            model.appendRow(item);
        } else {
            subs.emplace_back(parent, item);
        }
    }
    // Children keep the order of the SELECT, newest first under each parent. One whose parent is
    // not standing was never handed to the model, so it has to be deleted here.
    for (auto& [parent, item] : subs) {
        if (auto it = tops.find(parent); it != tops.end())
            it->second->appendRow(item);
        else
            delete item;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return true;
}

// Keeps one opened side alive between the open and scroll timings. Our side fills controller and
// the baseline fills model; the other stays null. The tree pointer is borrowed. Members are
// destroyed in reverse order, so the model and controller go before the window.
struct Shown {
    std::unique_ptr<QWidget> window;
    QTreeView* tree = nullptr;
    std::unique_ptr<QXFolderController> controller;
    std::unique_ptr<QStandardItemModel> model;
};

// Adding the widget to the layout makes the window its parent, so the window deletes it if it is
// still a child by then. Both sides get the same size and no margins, so they paint equal areas.
std::unique_ptr<QWidget> hostWindow(QWidget* content) {
    auto window = std::make_unique<QWidget>();
    window->resize(QXFolderController::kWidth, 900);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return window;
}

// Showing only queues work: processEvents lets the layout settle, and grab then renders the whole
// window at once, so the painting falls inside the timed call.
void paint(QWidget* window) {
    window->show();
    QApplication::processEvents();
    window->grab();
}

Shown openOurs() {
    Shown shown;
    shown.controller = std::make_unique<QXFolderController>();
    shown.window = hostWindow(shown.controller->view());
    shown.tree = shown.controller->outlineView();
    paint(shown.window.get());
    return shown;
}

Shown openRaw() {
    Shown shown;
    shown.model = std::make_unique<QStandardItemModel>();
    fillRaw(*shown.model);
    auto* tree = new QTreeView;
    tree->setHeaderHidden(true);
    tree->setModel(shown.model.get());
    // Must follow filling and setting the model, since it expands only the items present at that
    // moment.
    tree->expandAll();
    shown.tree = tree;
    shown.window = hostWindow(tree);
    paint(shown.window.get());
    return shown;
}

} // namespace

int main(int argc, char** argv) {
    qx::bench::freshHome("/tmp", "qx-bench-account-screens");
    // The 0 keeps a platform already chosen in the environment. It must be set before QApplication
    // is constructed, which reads it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    // "share_page" alone runs only that figure (as under a profiler).
    if (argc > 1 && std::string_view(argv[1]) == "share_page")
        return runSharePageFigure("/tmp") ? 0 : 1;
    if (!seed()) {
        std::fprintf(stderr, "seeding the folder table failed\n");
        return 1;
    }
    std::vector<double> openOursT, openRawT, scrollOursT, scrollRawT;
    std::size_t rowsOurs = 0, rowsRaw = 0;
    for (int round = 0; round < 7; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Round 0 starts with ours, round 1 with the baseline, and so on; over seven rounds
            // ours leads four times.
            const bool ours = (round + side) % 2 == 0;
            // Declared outside the timed lambdas so that the scroll works on the tree just opened,
            // and tearing it down at the end of the pass is in neither figure.
            Shown shown;
            (ours ? openOursT : openRawT).push_back(seconds([&] {
                shown = ours ? openOurs() : openRaw();
            }));
            (ours ? scrollOursT : scrollRawT).push_back(seconds([&] {
                shown.tree->scrollToBottom();
                // repaint paints immediately, where update would only queue a paint that the timer
                // could miss.
                shown.tree->viewport()->repaint();
            }));
            auto* model = shown.tree->model();
            std::size_t rows = 0;
            // Counts two levels, each top-level row plus its children: 500 * (1 + 3) = 2,000 when
            // the seeded folders are shown whole.
            for (int r = 0; r < model->rowCount(); ++r)
                rows += 1 + std::size_t(model->rowCount(model->index(r, 0)));
            (ours ? rowsOurs : rowsRaw) = rows;
        }
    }
    // A ratio between sides showing different numbers of rows would mean nothing, so none is
    // printed. The counts compared are those of the last round.
    if (rowsOurs != rowsRaw) {
        std::fprintf(stderr, "the two sides show different rows: %zu against %zu\n", rowsOurs,
                     rowsRaw);
        return 1;
    }
    using qx::bench::median;
    std::printf("# %zu folders shown on each side; open %.4f s against %.4f s\n", rowsOurs,
                median(openOursT), median(openRawT));
    // A ratio of the two medians, ours over the baseline, so below 1 means ours is faster.
    std::printf("ratio folder_outline_open %.2f\n", median(openOursT) / median(openRawT));
    std::printf("ratio folder_outline_scroll %.2f\n", median(scrollOursT) / median(scrollRawT));
    return runSharePageFigure("/tmp") ? 0 : 1;
}
