/*
 * Times paging through every share in the real share window against raw SQL pages shown in a plain
 * table, both from the same server file. An in-process server is started and an account signed in
 * first, because the shares are inserted straight into the file under that account's id. One of
 * our pages ends only when the pager, the controller, the list model and a paint counter all
 * agree, and the ids seen are collected to prove that no share was missed. The baseline runs
 * afterwards, and a failed step returns false before any figure is printed.
 */
#include "SharePageFigure.h"

#include "BenchHome.h"
#include "NotesServer.h"

#include "model/QXAccountTools.h"
#include "screens/account/QXShareController.h"
#include "screens/account/QXShareListModel.h"
#include "screens/account/QXShareWindowController.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXServerAddress.h"
#include "ui_support/EventPump.h"
#include "widgets/QXPageNumberView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStandardItemModel>
#include <QTableView>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <set>

namespace {

// 5,000 / 20 is exactly 250 pages, so the last page is full too; the waits below rely on this by
// expecting kPage shares on every page.
constexpr int kShares = 5000, kPage = 20;

// The 30-second limit turns a reply that never comes into false, which the callers treat as a
// failed measurement.
bool pumpUntil(const std::function<bool()>& done) {
    return qx::test::pumpEventsUntil(done, std::chrono::seconds(30), 5);
}

bool seedShares(const std::string& file, const std::string& userId) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    // One transaction around all the inserts spares a commit for each of the 5,000 rows and lets a
    // failed row undo the rest.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO shares(share_id, user_id, note_id, note_type, create_at, "
                       "expire_at, body) VALUES(?, ?, ?, 'common_note', ?, ?, ?)",
                       -1, &insert, nullptr);
    // If the statement could not be prepared, the loop is skipped and the transaction is rolled
    // back.
    bool ok = insert != nullptr;
    for (int i = 0; ok && i < kShares; ++i) {
        // Starting at 100000 keeps every id at six digits, so ordering the ids as text matches
        // their numeric order.
        const std::string id = "share" + std::to_string(100000 + i);
        // Share type and validity vary independently: share 3 is private (3 % 2 = 1) with
        // default_duration (3 % 3 = 0), share 4 is public and permanent.
        const std::string body =
            std::string(R"({"share_type":")") + (i % 2 ? "private" : "public") +
            R"(","access_pwd":"Ab3x","validity_type":")" +
            (i % 3 ? "permanent" : "default_duration") +
            R"(","validity_duration":"","note_title":"便签 )" + std::to_string(i) +
            R"(","share_link":"https://share.qxnotes.invalid/s/)" + id + R"("})";
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, userId.c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_TRANSIENT makes SQLite take its own copy, which this temporary string needs: it
        // is gone before the step runs.
        sqlite3_bind_text(insert, 3, ("n" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
        // Each share is 1,000,000 units, one second in microseconds, later than the one before.
        // Newest first, page 1 therefore holds shares 4999 down to 4980.
        sqlite3_bind_int64(insert, 4, 1796090400LL * 1000000 + i * 1000000LL);
        // Agrees with validity_type in the body: permanent shares get 0, every third one an expiry
        // seven days after the base time.
        sqlite3_bind_int64(insert, 5, i % 3 ? 0 : 1796090400LL * 1000000 + 7 * 86400000000LL);
        sqlite3_bind_text(insert, 6, body.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before its parameters can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

// The baseline's page: the same rows, order and columns read straight from the server's file.
void rawPage(sqlite3* db, const std::string& userId, int page, QStandardItemModel& model) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT share_id, json_extract(body, '$.note_title'), create_at, "
                       "json_extract(body, '$.share_type') FROM shares WHERE user_id=? ORDER BY "
                       "create_at DESC, share_id DESC LIMIT ? OFFSET ?",
                       -1, &select, nullptr);
    sqlite3_bind_text(select, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(select, 2, kPage);
    sqlite3_bind_int(select, 3, (page - 1) * kPage);
    model.removeRows(0, model.rowCount());
    while (sqlite3_step(select) == SQLITE_ROW) {
        QList<QStandardItem*> row;
        for (int c = 0; c < 4; ++c)
            row << new QStandardItem(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, c))));
        model.appendRow(row);
    }
    sqlite3_finalize(select);
}

// Counts the paints of the list's rows: a page has been shown once they were painted after the
// model took its rows.
class PaintCounter : public QObject {
public:
    // Item views paint their rows on the viewport, so the filter watches that widget and not the
    // view itself.
    explicit PaintCounter(QWidget* viewport) { viewport->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on; answering true would swallow the paint and leave the rows
        // undrawn.
        return false;
    }
};

} // namespace

bool runSharePageFigure(const char* root) {
    const std::string home = qx::bench::freshHome(root, "qx-bench-share-page");
    qx::server::NotesServerOptions options;
    options.dataFile = home + "/notes-server.sqlite";
    qx::server::NotesServer server(options);
    if (!server.start()) return std::fprintf(stderr, "server: %s\n", server.error().c_str()), false;
    const std::string user = "13900139000", password = "bench-Pass1";
    const std::string userId = server.createAccount(user, password);
    // Set before signing in, so that the login request goes to the server just started.
    QXServerAddress::setNotesServerBaseURL(server.baseURL());
    // Two flags, because done only ends the wait, on success or failure, while signedIn tells
    // which it was.
    bool signedIn = false, done = false;
    QXLoginRequestModel::loadLoginPassword(password, user, "off", [&](const qx::Value&, bool ok) {
        signedIn = ok;
        done = true;
    });
    // The order matters: the shares are inserted only after a successful sign-in, and before the
    // window opens and asks for them.
    if (!pumpUntil([&] { return done; }) || !signedIn || !seedShares(options.dataFile, userId))
        return std::fprintf(stderr, "sign-in or seeding failed\n"), false;

    QXShareWindowController window;
    window.showWindow();
    QXShareController* list = window.controller();
    // Waits for the first page before the timer starts, so opening the window is not part of the
    // figure.
    if (!pumpUntil([&] { return list->listModel()->shares().size() == kPage; })) return false;
    std::set<std::string> seen;
    // The window paints the rows itself once they arrive (as it does for a person); that paint
    // ends the page. (The baseline, without a run loop, paints its table explicitly once.)
    PaintCounter painted(list->tableView()->viewport());
    // Holds the paint count at the moment the model took its rows. If 7 paints had happened by
    // then, only the 8th shows the new page; an earlier repaint of the old rows does not count.
    int paintsAtRows = 0;
    QObject::connect(list->listModel(), &QAbstractItemModel::modelReset,
                     [&] { paintsAtRows = painted.paints; });
    QElapsedTimer timer;
    timer.start();
    for (int page = 1; page <= kShares / kPage; ++page) {
        list->selectPage(page);
        // The number of shares alone cannot tell one page from the next, as each has 20, so the
        // pager and the controller must both report the requested page as well.
        if (!pumpUntil([&] {
                return list->pageNumberView()->selectPage() == page &&
                       list->listModel()->shares().size() == kPage && list->page() == page &&
                       painted.paints > paintsAtRows;
            }))
            return std::fprintf(stderr, "page %d never came\n", page), false;
        for (const auto& share : list->listModel()->shares())
            seen.insert(share->share_id);
    }
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    // The set drops repeats, so a page shown twice in place of another leaves fewer than 5,000 ids
    // and fails here.
    if (seen.size() != std::size_t(kShares))
        return std::fprintf(stderr, "%zu shares shown, not %d\n", seen.size(), kShares), false;

    sqlite3* db = nullptr;
    sqlite3_open_v2(options.dataFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStandardItemModel model;
    QTableView table;
    table.setModel(&model);
    table.resize(QXShareWindowController::kWidth, QXShareWindowController::kHeight);
    // Shown before the timer restarts, so creating the table is not charged to the baseline.
    table.show();
    timer.restart();
    for (int page = 1; page <= kShares / kPage; ++page) {
        rawPage(db, userId, page, model);
        // Paints at once, inside the timed loop, since no event loop runs here to deliver a queued
        // paint.
        table.viewport()->repaint();
    }
    const double baseline = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_close(db);
    std::printf("# share pages: %d pages, %.3f s against %.3f s\n", kShares / kPage, ours,
                baseline);
    std::printf("ratio share_page %.2f\n", ours / baseline);
    // Average per page: 2.5 s over 250 pages would print 10.00 ms.
    std::printf("rate share_page %.2f ms\n", ours * 1000.0 / (kShares / kPage));
    return true;
}
