#include "screens/notes/QXTypingJournal.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "storage/kv/KVKeyValue.h"
#include "sync/QXReplacedNoteIds.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Writes and removals in the order they were asked, off the main thread.
const std::shared_ptr<qx::dispatch::Queue>& journalQueue() {
    static const auto queue = qx::dispatch::Queue::serial("qxnotes.typing-journal");
    return queue;
}

constexpr const char* kWhat = "the typing journal";

// A journal file's entries, or why the file is none. A missing or empty file holds none.
struct Content {
    std::optional<qx::Dictionary> root;
    std::string problem;
};

Content readContent(const std::string& file, std::size_t limit) {
    std::error_code error;
    const auto bytes = qx::Paths::readFile(file, limit, error);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) return {qx::Dictionary{}, {}};
        return {std::nullopt, qx::Paths::readProblem(error, limit)};
    }
    if (bytes->empty()) return {qx::Dictionary{}, {}};
    const qx::Value root = KVKeyValue::kv_JSONObject(qx::Value(*bytes));
    if (!root.dictionary()) return {std::nullopt, "is no journal"};
    return {*root.dictionary(), {}};
}

bool writeContent(const std::string& file, const qx::Dictionary& root) {
    // The folder is the signed-in account's (its archive is there): nothing is created, so a
    // write that comes after the account went writes nowhere.
    if (root.empty()) return std::remove(file.c_str()) == 0 || errno == ENOENT;
    const auto bytes = KVKeyValue::kv_JSONString(qx::Value(root));
    return bytes && qx::Paths::writeFileAtomically(file, *bytes, 0600);
}

qx::Value valueOf(const QXTypingJournal::Entry& entry) {
    qx::Dictionary object;
    object.set("note_id", entry.note_id);
    object.set("body", entry.body);
    object.set("base_digest", entry.base_digest);
    object.set("privacy", entry.privacy);
    if (!entry.chunk_id.empty()) {
        object.set("chunk_id", entry.chunk_id);
        object.set("create_at", entry.create_at);
    }
    return qx::Value(object);
}

// On the journal's queue: the file with the editor's entry set (a value) or removed (none).
// A file that cannot be a journal is set aside before an entry is written over it.
bool changeEntry(const std::string& file, const std::string& name,
                 const std::optional<qx::Value>& entry) {
    Content content = readContent(file, QXTypingJournal::kMaxFileBytes);
    if (!content.root) {
        if (!entry) return true; // it holds no entry a start could apply
        qx::Paths::setAside(file, kWhat, content.problem);
        content.root.emplace();
    }
    if (entry) {
        content.root->set(name, *entry);
    } else if (!content.root->remove(name)) {
        return true;
    }
    return writeContent(file, *content.root);
}

} // namespace

QXTypingJournal::QXTypingJournal(Editor editor, Snapshot snapshot)
    : editor_(editor), snapshot_(std::move(snapshot)),
      generation_(std::make_shared<std::uint64_t>(0)) {}

QXTypingJournal::~QXTypingJournal() {
    // A scheduled write holds the counter weakly: with it gone it does nothing.
    generation_.reset();
}

const char* QXTypingJournal::nameOf(Editor editor) {
    switch (editor) {
    case Editor::Common:
        return "common";
    case Editor::Timeline:
        return "timeline";
    case Editor::Todo:
        return "todo";
    }
    return "";
}

std::string QXTypingJournal::bodyDigest(const std::string& body) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : body) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

namespace {
std::string userFile(const std::string& stem) {
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return {};
    return qx::Paths::documentsDirectory() + "/" + stem + "_" + *userId + ".json";
}
} // namespace

std::string QXTypingJournal::path() {
    return userFile(kFileStem);
}

std::string QXTypingJournal::earlierPath(Editor editor) {
    switch (editor) {
    case Editor::Common:
        return userFile("QXCommonJournal");
    case Editor::Timeline:
        return userFile("QXTimelineJournal");
    case Editor::Todo:
        return {};
    }
    return {};
}

void QXTypingJournal::textDidChange() {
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

void QXTypingJournal::writeNow() {
    scheduled_ = false;
    const std::string file = path();
    if (file.empty() || !snapshot_) return;
    const auto entry = snapshot_();
    if (!entry) return;
    // The replacement of the common note id the entry names stays on disk while it may name
    // it (an item is found again by its create time).
    auto named = editor_ == Editor::Common ? QXReplacedNoteIds::journalWillName(entry->note_id)
                                           : QXReplacedNoteIds::JournalChange{};
    journalQueue()->async(
        [file, name = std::string(nameOf(editor_)), value = valueOf(*entry), named] {
            const bool written = changeEntry(file, name, value);
            if (!written)
                qx::Log::write("qxnotes: the typing journal could not be written: " + file);
            QXReplacedNoteIds::journalDidName(named, written);
        });
    written_ = file;
}

void QXTypingJournal::clear() {
    scheduled_ = false;
    ++*generation_;
    // Only an entry this editor wrote is removed (a save need not look up the user's file):
    // one a killed run left is the start's to apply.
    if (written_.empty()) return;
    // Once the signed-in user's common entry is gone, no replaced id is needed on disk.
    auto named = editor_ == Editor::Common && written_ == path()
                     ? QXReplacedNoteIds::journalWillName({})
                     : QXReplacedNoteIds::JournalChange{};
    journalQueue()->async([file = written_, name = std::string(nameOf(editor_)), named] {
        QXReplacedNoteIds::journalDidName(named, changeEntry(file, name, std::nullopt));
    });
    written_.clear();
}

void QXTypingJournal::flush() {
    journalQueue()->sync([] {});
}

QXTypingJournal::Loaded QXTypingJournal::entryOf(const qx::Value& object, Editor editor) {
    if (!object.dictionary()) return {std::nullopt, "is no journal"};
    Entry entry{object["note_id"].stringOr(), object["body"].stringOr(),
                object["base_digest"].stringOr(), object["privacy"].stringOr(),
                object["chunk_id"].stringOr()};
    entry.create_at = object["create_at"].int64Or();
    if (entry.note_id.empty()) return {std::nullopt, "is no journal"};
    if (editor != Editor::Common && entry.chunk_id.empty()) return {std::nullopt, "names no item"};
    if (entry.body.size() > RTENoteBody::kMaxBodyBytes)
        return {std::nullopt, "holds a body past the body limit"};
    return {std::move(entry), {}};
}

std::optional<QXTypingJournal::Entry> QXTypingJournal::read(Editor editor) {
    const std::string file = path();
    if (file.empty()) return std::nullopt;
    flush();
    const Content content = readContent(file, kMaxFileBytes);
    const qx::Value* object = content.root ? content.root->find(nameOf(editor)) : nullptr;
    return object ? entryOf(*object, editor).entry : std::nullopt;
}

std::optional<QXTypingJournal::Entry> QXTypingJournal::recoverEarlierFile(Editor editor,
                                                                          const Apply& apply) {
    const std::string file = earlierPath(editor);
    if (file.empty()) return std::nullopt;
    // One entry, at the top of the file.
    const Content content = readContent(file, kMaxFileBytes / 3);
    if (!content.root) {
        qx::Paths::setAside(file, kWhat, content.problem);
        return std::nullopt;
    }
    if (content.root->empty()) {
        std::remove(file.c_str()); // none, or an empty file
        return std::nullopt;
    }
    const Loaded loaded = entryOf(qx::Value(*content.root), editor);
    if (!loaded.entry) {
        qx::Paths::setAside(file, kWhat, loaded.problem);
        return std::nullopt;
    }
    if (!apply(*loaded.entry)) return loaded.entry;
    std::remove(file.c_str());
    return std::nullopt;
}

std::optional<QXTypingJournal::Entry> QXTypingJournal::recover(Editor editor, const Apply& apply) {
    const std::string file = path();
    if (file.empty()) return std::nullopt;
    flush();
    if (auto kept = recoverEarlierFile(editor, apply)) return kept;
    const Content content = readContent(file, kMaxFileBytes);
    if (!content.root) {
        // Renamed, not removed: whatever it holds stays for a person to look at, and the
        // start does not meet it again.
        qx::Paths::setAside(file, kWhat, content.problem);
        return std::nullopt;
    }
    const std::string name = nameOf(editor);
    const qx::Value* object = content.root->find(name);
    if (!object) return std::nullopt;
    const Loaded loaded = entryOf(*object, editor);
    if (!loaded.entry) {
        // The entry alone is set aside; the other editors' stay for their screens.
        const std::string aside = file + "." + name;
        if (const auto bytes = KVKeyValue::kv_JSONString(*object);
            bytes && qx::Paths::writeFileAtomically(aside, *bytes, 0600))
            qx::Paths::setAside(aside, kWhat, loaded.problem);
    } else if (!apply(*loaded.entry)) {
        return loaded.entry; // kept for the next start
    }
    auto named = editor == Editor::Common ? QXReplacedNoteIds::journalWillName({})
                                          : QXReplacedNoteIds::JournalChange{};
    journalQueue()->async([file, name, named] {
        QXReplacedNoteIds::journalDidName(named, changeEntry(file, name, std::nullopt));
    });
    flush();
    return std::nullopt;
}
