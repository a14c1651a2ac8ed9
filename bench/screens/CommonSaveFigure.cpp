// autosave_large: the common screen's save of a 30,000-character styled note (the body written
// from the editor, the row and its backup in one transaction, the update handed to the request
// layer) against nlohmann-json building the same runs from the same QTextDocument plus a raw
// sqlite3 UPDATE of the row and INSERT of a backup in one transaction.
// keystroke_large: one key typed mid-note there, through the screen (rate, us per key).
#include "ScreensBench.h"

#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "platform/foundation/NumberText.h"
#include "screens/notes/QXCommonController.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

// Measures how long the notes screen takes to save and to type in a large note. The note is
// created through the request layer and opened in a shown controller, and alternating rounds then
// time the screen's save against a RawWriter that serialises the same editor document into the
// same database row. The raw side is opened only once the note has an id. After the ratio, the two
// halves of the save are timed on their own, then a run of keystrokes, and finally the pending
// text is saved and the row deleted.
constexpr int kParagraphs = 300;
constexpr int kKeys = 200;

// 300 paragraphs of 99 characters (CJK, Latin and spaces) in runs of varying size, weight and
// colour: 30,000 characters with the breaks.
std::string largeBody() {
    const char* colours[] = {"#333333", "#E5533D", "#3A8EE6", "#4CAF50"};
    const QString cjk = QStringLiteral("便签记录今天的想法和计划周末去公园散步");
    const QString latin = QStringLiteral(" notes keep ideas in order ");
    nlohmann::json content = nlohmann::json::array();
    for (int p = 0; p < kParagraphs; ++p) {
        QString line;
        // The length so far picks the next piece: 0 and 19 take the CJK piece of 19 characters, 38
        // and 65 the Latin one of 27, and 92 the CJK one again, which ends the loop at 111.
        while (line.size() < 99)
            line += (line.size() / 20) % 2 ? latin : cjk;
        // Cuts the overshoot, so that three runs of 33 characters cover the line exactly.
        line.truncate(99);
        for (int r = 0; r < 3; ++r) {
            QString text = line.mid(r * 33, 33);
            // Only the last run of a paragraph carries the break, which makes 99 + 1 characters
            // per paragraph and 300 × 100 = 30,000 in all.
            if (r == 2) text += QLatin1Char('\n');
            // Neighbouring runs of a paragraph differ by one in p + r, so their sizes always
            // differ and they cannot merge into one run. Paragraph 0 gets sizes 14, 15 and 16,
            // with only the first run bold.
            content.push_back({{"type", 0},
                               {"text", text.toStdString()},
                               {"font_size", std::to_string(14 + (p + r) % 6)},
                               {"bold", (p + r) % 3 == 0 ? 1 : 0},
                               {"color", colours[(p + r) % 4]}});
        }
    }
    return nlohmann::json{{"version", "101"}, {"content", content}}.dump();
}

// The baseline's body: one entry per format run, from the document as it is.
std::string jsonOf(const QTextDocument& document) {
    nlohmann::json content = nlohmann::json::array();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a stretch of one character format inside a block; an empty block has none
        // and adds only its break below.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            content.push_back({{"type", 0},
                               {"text", fragment.text().toStdString()},
                               {"font_size", std::to_string(format.fontPointSize())},
                               {"bold", format.fontWeight() >= QFont::DemiBold ? 1 : 0},
                               {"color", format.foreground().color().name().toStdString()}});
        }
        // A block's fragments do not include its paragraph separator, so the break becomes an
        // entry of its own. The last block gets none: blocks "a" and "b" give "a", "\n", "b".
        if (block.next().isValid()) content.push_back({{"type", 0}, {"text", "\n"}});
    }
    return nlohmann::json{{"version", "101"}, {"content", content}}.dump();
}

// Owns one connection and two prepared statements for a single note. The SQL is compiled once
// here, so write() pays only for binding, stepping and committing.
struct RawWriter {
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* insert = nullptr;
    RawWriter(const std::string& file, const std::string& noteId) {
        // Without the create flag a wrong path fails here instead of producing an empty database.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            benchFail("raw sqlite3 could not open the database");
        // The screen's own code uses the same file, so a lock held there is waited for, up to 5
        // seconds, instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        // SQLite cannot bind a table name as a parameter, so the names are joined into the SQL
        // text.
        const std::string notes = DBHelper::sqlTableName(QXCommonModel::getTableName());
        const std::string backups = DBHelper::sqlTableName(QXCommonRecordModel::getTableName());
        prepare("UPDATE " + notes +
                    " SET content = ?, content_text = ?, local_at = ? WHERE note_id = ?",
                update);
        prepare("INSERT INTO " + backups + " (note_id, content, update_at) VALUES (?, ?, ?)",
                insert);
        // The note id is bound once: sqlite3_reset keeps bindings, so write() leaves these two
        // alone. SQLITE_TRANSIENT makes SQLite copy the id, which therefore need not outlive the
        // constructor.
        sqlite3_bind_text(update, 4, noteId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 1, noteId.c_str(), -1, SQLITE_TRANSIENT);
    }
    ~RawWriter() {
        // The statements go before the connection, because sqlite3_close refuses to close while
        // any of them is unfinalized.
        sqlite3_finalize(update);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // Takes the handle by reference so that it lands in the member the destructor finalizes.
    void prepare(const std::string& sql, sqlite3_stmt*& statement) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            benchFail(sqlite3_errmsg(db));
    }
    void write(const std::string& body, const std::string& text, std::int64_t stamp) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // SQLITE_STATIC spares a copy of the large strings. The caller's strings must live until
        // both steps are done, and each call binds new ones before it steps again.
        sqlite3_bind_text(update, 1, body.c_str(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_text(update, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(update, 3, stamp);
        sqlite3_bind_text(insert, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, stamp);
        // Neither statement returns rows, so a single step runs each to SQLITE_DONE; if the update
        // fails, the insert is not tried.
        if (sqlite3_step(update) != SQLITE_DONE || sqlite3_step(insert) != SQLITE_DONE)
            benchFail(std::string("raw write failed: ") + sqlite3_errmsg(db));
        // A stepped statement has to be reset before the next call can bind new values to it.
        sqlite3_reset(update);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// sendEvent delivers directly, so the editor has handled both events when this returns. The key
// code stays Key_A for every character; the character itself travels in the event's text.
void typeKey(QWidget* editor, QChar c) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &press);
    QApplication::sendEvent(editor, &release);
}

// The lambda is only registered during static initialisation; main runs it later, once the server
// is up and the account signed in.
const ScreensFigure figure("autosave_large", [](ScreensBenchContext& context) {
    auto note = std::make_shared<QXCommonModel>();
    note->title = "长便签";
    note->setContent(largeBody());
    note->theme = "theme1";
    note->privacy = "off";
    note->top = "off";
    std::shared_ptr<QXCommonModel> made;
    QXCommonRequestModel::loadCommonCreateModel(
        note, [&](bool, const qx::Value&, std::shared_ptr<QXCommonModel> n) { made = n; });
    // The callback hands over the created model, whose note_id names the row for both sides.
    pumpUntil([&] { return made != nullptr; }, "the note's create");
    if (made->isLocal) benchFail("the note was not created on the server");
    const std::string noteId = made->note_id;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto screen = std::make_unique<QXCommonController>();
    layout->addWidget(screen->view());
    window.resize(1000, 680);
    window.show();
    screen->searchCommonData();
    screen->setupCommonTextViewDataCommonModel(noteId);
    RichTextEditor* editor = screen->textView();
    editor->setFocus();
    // Confirms that the editor holds the 300 × 100 characters built above, since every number
    // below is reported for that size.
    if (editor->textLength() != 30000) benchFail("the note is not 30,000 characters long");
    // Lets the save's request finish outside the timed part, so that its handling does not leak
    // into the next measurement.
    auto idle = [] {
        pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }, "the save's request");
    };
    RawWriter raw(context.databaseFile, noteId);
    std::int64_t stamp = 1;
    std::vector<double> ours, baseline;
    alternateRounds(
        context.rounds,
        [&](bool timed) {
            // A zero-length selection puts the caret mid-note. The key is typed before the clock
            // starts, to give the save a change to write; the baseline then serialises the same,
            // slightly longer document.
            editor->setSelectedRange({15000, 0});
            typeKey(editor, QLatin1Char('x'));
            const auto begin = BenchClock::now();
            screen->textViewEditingDidComplete();
            const double s = secondsBetween(begin, BenchClock::now());
            // A change still pending would mean that the time covers no save at all.
            if (screen->hasPendingChange()) benchFail("the save did not run");
            if (timed) ours.push_back(s);
            idle();
        },
        [&](bool timed) {
            const auto begin = BenchClock::now();
            // Serialising is inside the clock, as it is for the screen's save.
            const std::string body = jsonOf(*editor->document());
            raw.write(body, editor->document()->toPlainText().toStdString(), ++stamp);
            const double s = secondsBetween(begin, BenchClock::now());
            if (timed) baseline.push_back(s);
        });
    printRatio("autosave_large", ours, baseline);
    // Of ours: the body written from the editor, and the row with its backup.
    std::vector<double> writes, stores;
    // Each pass types a key first, so the body differs from the one stored before it.
    for (int i = 0; i < context.rounds; ++i) {
        typeKey(editor, QLatin1Char('y'));
        auto begin = BenchClock::now();
        const std::string body = editor->saveBody(RTEBodyFlavour::Styled);
        writes.push_back(secondsBetween(begin, BenchClock::now()));
        begin = BenchClock::now();
        QXCommonNoteSaver::storeLocally(noteId, body);
        stores.push_back(secondsBetween(begin, BenchClock::now()));
    }
    std::printf("# autosave_large: the body written %.2f ms, the row and backup %.2f ms\n",
                median(writes) * 1000, median(stores) * 1000);

    // Keys typed mid-note, each with its change report and the autosave's timer.
    editor->setSelectedRange({15000, 0});
    const auto begin = BenchClock::now();
    // The letters cycle through the alphabet: 200 keys are seven full passes (182) and then a to
    // r.
    for (int i = 0; i < kKeys; ++i)
        typeKey(editor, QChar(u'a' + i % 26));
    // This is a mean, not a median: 0.02 s for 200 keys is 100 us each. Work the editor leaves to
    // the event loop is not counted, as the loop does not run between keys.
    const double perKey = secondsBetween(begin, BenchClock::now()) / kKeys;
    settle();
    std::printf("rate keystroke_large %s us\n", qx::numtext::formatFixed(perKey * 1e6, 1).c_str());
    std::fflush(stdout);
    // Saves the typed keys and waits for the request, so nothing of this note is under way when
    // the controller and then the row go.
    screen->textViewEditingDidComplete();
    idle();
    screen.reset();
    // The other figures start without it.
    QXCommonModel::deleteWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
});

} // namespace
