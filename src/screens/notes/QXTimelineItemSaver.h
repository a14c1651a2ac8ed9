#pragma once
#include "model/QXTimelineChunksModel.h"
#include "screens/notes/QXTimelineRemindText.h"

#include <functional>
#include <memory>
#include <string>

// Saves what the user changed in a timeline item: its text, or its reminder. Only that change
// is applied, to the item as stored now, so a reminder (or text) pulled from another device
// since the screen read the item is kept. An item deleted meanwhile, or never stored, is not
// saved (a deleted item is not brought back). An item whose create has not been answered yet
// is only written: its create sends the row as it is then, or the next push does.
class QXTimelineItemSaver {
public:
    // KeptBeside: the text went into a conflict copy beside the item (saveContent).
    enum class Outcome { Saved, Unchanged, Gone, KeptBeside };
    using ItemPtr = std::shared_ptr<QXTimelineChunksModel>;
    using Completion = std::function<void(bool ok, ItemPtr item)>;

    // The item the screen has open: its id, and its create time, which finds it again after
    // its create replaced a temporary id by the server's.
    struct Key {
        std::string note_id;
        std::string chunk_id;
        std::int64_t create_at = 0;
    };
    static Key keyOf(const QXTimelineChunksModel& item) {
        return {item.note_id, item.chunk_id, item.create_at};
    }

    // The live stored item, or null.
    static ItemPtr stored(const Key& key);
    // `base` is the text the editor was filled with or saved last. An item that holds another
    // text now (another device's, pulled, or fetched after a refused save) does not take the
    // body, which was edited from the older text and would erase that one: the body becomes a
    // conflict copy beside the item (QXItemConflictCopy), stored and created at once, and the
    // completion runs when the create is answered.
    static Outcome saveContent(const Key& key, const std::string& body, const std::string& base,
                               Completion done = {});
    static Outcome saveRemind(const Key& key, const QXTimelineRemind& remind, Completion done = {});
    // Stores the text as a pending change (the next push sends it) without a request of its
    // own: for an item whose deletion is about to leave, so that no update races it.
    static Outcome storeContentLocally(const Key& key, const std::string& body);

private:
    static Outcome send(ItemPtr item, Completion done);
};
