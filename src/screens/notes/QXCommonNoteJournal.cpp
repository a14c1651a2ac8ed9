#include "screens/notes/QXCommonNoteJournal.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "storage/kv/KVKeyValue.h"
#include "sync/QXNoteRows.h"
#include "sync/QXReplacedNoteIds.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Writes and removals in the order they were asked, off the main thread.
const std::shared_ptr<qx::dispatch::Queue>& journalQueue() {
    static const auto queue = qx::dispatch::Queue::serial("qxnotes.common-journal");
    return queue;
}

} // namespace

QXCommonNoteJournal::QXCommonNoteJournal(Snapshot snapshot, std::string fileStem)
    : snapshot_(std::move(snapshot)), fileStem_(std::move(fileStem)),
      generation_(std::make_shared<std::uint64_t>(0)) {}

QXCommonNoteJournal::~QXCommonNoteJournal() {
    // A scheduled write holds the counter weakly: with it gone it does nothing.
    generation_.reset();
}

std::string QXCommonNoteJournal::bodyDigest(const std::string& body) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : body) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string QXCommonNoteJournal::path() {
    return path(kFileStem);
}

std::string QXCommonNoteJournal::path(const std::string& fileStem) {
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return {};
    return qx::Paths::documentsDirectory() + "/" + fileStem + "_" + *userId + ".json";
}

void QXCommonNoteJournal::textDidChange() {
    // One write for a burst of keys: the first change schedules it, later ones ride along.
    if (scheduled_) return;
    scheduled_ = true;
    const std::uint64_t mine = ++*generation_;
    std::weak_ptr<std::uint64_t> generation = generation_;
    qx::dispatch::after(kDelay, qx::dispatch::Queue::main(), [this, generation, mine] {
        const auto current = generation.lock();
        if (!current || *current != mine) return;
        writeNow();
    });
}

void QXCommonNoteJournal::writeNow() {
    scheduled_ = false;
    const std::string file = path(fileStem_);
    if (file.empty() || !snapshot_) return;
    if (const auto entry = snapshot_()) {
        write(file, *entry);
        written_ = file;
    }
}

void QXCommonNoteJournal::clear() {
    scheduled_ = false;
    ++*generation_;
    // Only a journal this editor wrote is removed (a save need not look up the user's file):
    // one a killed run left is the start's to apply.
    if (written_.empty()) return;
    remove(written_);
    written_.clear();
}

void QXCommonNoteJournal::write(const std::string& file, const Entry& entry) {
    qx::Dictionary root;
    root.set("note_id", entry.note_id);
    root.set("body", entry.body);
    root.set("base_digest", entry.base_digest);
    root.set("privacy", entry.privacy);
    if (!entry.chunk_id.empty()) {
        root.set("chunk_id", entry.chunk_id);
        root.set("create_at", entry.create_at);
    }
    auto bytes = KVKeyValue::kv_JSONString(qx::Value(root));
    if (!bytes) return;
    // The replacement of the common note id it names stays on disk while a journal may name
    // it (an item is found again by its create time).
    auto named = entry.chunk_id.empty() ? QXReplacedNoteIds::journalWillName(entry.note_id)
                                        : QXReplacedNoteIds::JournalChange{};
    // The folder is the signed-in account's (its archive is there): nothing is created, so a
    // write that comes after the account went writes nowhere.
    journalQueue()->async([file, bytes = std::move(*bytes), named] {
        const bool written = qx::Paths::writeFileAtomically(file, bytes, 0600);
        if (!written)
            qx::Log::write("qxnotes: the open note's journal could not be written: " + file);
        QXReplacedNoteIds::journalDidName(named, written);
    });
}

void QXCommonNoteJournal::remove(const std::string& file) {
    // Once the signed-in user's journal is gone, no replaced id is needed on disk.
    const bool users = file == path();
    auto named =
        users ? QXReplacedNoteIds::journalWillName({}) : QXReplacedNoteIds::JournalChange{};
    journalQueue()->async([file, named] {
        const bool removed = std::remove(file.c_str()) == 0 || errno == ENOENT;
        QXReplacedNoteIds::journalDidName(named, removed);
    });
}

void QXCommonNoteJournal::flush() {
    journalQueue()->sync([] {});
}

QXCommonNoteJournal::Loaded QXCommonNoteJournal::load(const std::string& file) {
    std::error_code error;
    const auto bytes = qx::Paths::readFile(file, kMaxFileBytes, error);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) return {};
        return {std::nullopt, qx::Paths::readProblem(error, kMaxFileBytes)};
    }
    // An empty file holds nothing to keep.
    if (bytes->empty()) return {std::nullopt, {}};
    const qx::Value root = KVKeyValue::kv_JSONObject(qx::Value(*bytes));
    Entry entry{root["note_id"].stringOr(), root["body"].stringOr(), root["base_digest"].stringOr(),
                root["privacy"].stringOr(), root["chunk_id"].stringOr()};
    entry.create_at = root["create_at"].int64Or();
    if (entry.note_id.empty()) return {std::nullopt, "is no journal"};
    if (entry.body.size() > RTENoteBody::kMaxBodyBytes)
        return {std::nullopt, "holds a body past the body limit"};
    return {std::move(entry), {}};
}

std::optional<QXCommonNoteJournal::Entry> QXCommonNoteJournal::read() {
    const std::string file = path();
    if (file.empty()) return std::nullopt;
    flush();
    return load(file).entry;
}

void QXCommonNoteJournal::setAside(const std::string& file, const std::string& problem) {
    // Renamed, not removed: whatever it holds stays for a person to look at, and the start
    // does not meet it again.
    qx::Paths::setAside(file, "the open note's journal", problem);
}

QXCommonNoteJournal::Recovery
QXCommonNoteJournal::recover(QXCommonRequestModel::NoteBlock keptNoteCreated) {
    const std::string file = path();
    if (file.empty()) return {};
    flush();
    Loaded loaded = load(file);
    Recovery recovery;
    if (loaded.entry) {
        const Entry& entry = *loaded.entry;
        auto note = QXCommonModel::searchSingleWithWhere(QXNoteRows::byNoteId(entry.note_id));
        // A note typed into under its temporary id may have been created on the server since.
        if (const std::string replaced =
                note ? std::string() : QXReplacedNoteIds::onDisk(entry.note_id);
            !replaced.empty()) {
            note = QXCommonModel::searchSingleWithWhere(QXNoteRows::byNoteId(replaced));
        }
        if (!applyTo(entry, note ? *note : QXCommonModel(), recovery, std::move(keptNoteCreated))) {
            // Kept for the next start, with the replacement of the id it names.
            QXReplacedNoteIds::journalOnDisk(entry.note_id);
            return {};
        }
        remove(file);
        flush();
    } else if (!loaded.problem.empty()) {
        setAside(file, loaded.problem);
    } else if (qx::Paths::readFile(file)) {
        remove(file); // an empty file
        flush();
    }
    // No journal is left that could name a temporary id of an earlier run: the replaced ids
    // leave the disk.
    QXReplacedNoteIds::journalOnDisk({});
    return recovery;
}

bool QXCommonNoteJournal::applyTo(const Entry& entry, const QXCommonModel& note, Recovery& recovery,
                                  QXCommonRequestModel::NoteBlock keptNoteCreated) {
    if (note.note_id.empty() || note.delete_at != 0) {
        // The note is gone (deleted on another device and pulled, or deleted here): the
        // typing becomes a new note.
        if (!QXGoneNoteKeeper::holdsAnything(entry.body)) return true;
        const auto known =
            QXGoneNoteKeeper::lookUp(note.note_id.empty() ? entry.note_id : note.note_id);
        QXGoneNoteKeeper::Gone gone = known.value_or(QXGoneNoteKeeper::Gone{});
        // The row of a note deleted elsewhere is gone with its privacy: the journal tells it.
        // A journal that cannot tell (an earlier build's, with no row left) keeps the typing
        // locked rather than show a private note's text.
        if (entry.privacy == "on" || (entry.privacy.empty() && !known)) gone.privacy = "on";
        recovery.keptAsNewNote =
            QXGoneNoteKeeper::keep(entry.body, gone, std::move(keptNoteCreated));
        if (recovery.keptAsNewNote.empty()) return false;
        qx::Log::write("qxnotes: the journal names a note that is no longer stored; its text is "
                       "kept as a new note");
        return true;
    }
    if (note.content() == entry.body) return true; // saved already
    if (bodyDigest(note.content()) == entry.base_digest) {
        // The note is as the editor started from: the typing is saved as the editor would
        // have saved it (backup record, then the update).
        const auto outcome = QXCommonNoteSaver::save(note.note_id, entry.body);
        if (outcome == QXCommonNoteSaver::Outcome::Failed) return false;
        if (outcome == QXCommonNoteSaver::Outcome::Saved) {
            recovery.applied = note.note_id;
            // Pictures put in before the end are in the local store only, as a save finds
            // them: they go up now.
            QXCommonModel saved;
            saved.setContent(entry.body);
            if (!saved.picture_array.empty())
                RTEPictureStore::shared().uploadKeys(saved.picture_array, {});
        }
        return true;
    }
    // The note changed after the journal was written (pulled, restored): its stored body
    // stays, and the typing is one of its backup records, to be restored from its history.
    QXCommonModel kept = note;
    kept.setContent(entry.body);
    return QXCommonRecordModel::storeBackup(kept.kv_JSONObject(),
                                            QXDate::nowMicrosecondsTimeInterval());
}
