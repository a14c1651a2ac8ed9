#pragma once
#include "model/QXTimelineChunksModel.h"

#include <functional>
#include <memory>
#include <string>

// Adds a line typed in a timeline note's add field as a new item. The item is stored (pending)
// before add returns, so the caller lists it and empties the field at once; its create goes out
// in the background, or waits for its note's create when the note is still local. Limits by the
// note's item count (deleted items included): from 200 on, an advice alert and the item is added;
// from 500 on, a stop alert and nothing is added.
class QXTimelineItemAdder {
public:
    enum class Verdict { Add, AddWithAdvice, Refuse };
    static constexpr int kAdviceCount = 200;
    static constexpr int kStopCount = 500;
    static constexpr const char* kAdviceMessage =
        "这张便签中的事项超过200条了，建议在新便签中继续添加事项";
    static constexpr const char* kStopMessage =
        "这张便签中的事项超过500条，请在新便签中继续添加事项";
    static constexpr const char* kNoteGoneMessage = "该便签已被删除，无法添加事项";

    struct Note {
        std::string note_id, team_id, team_role;
    };
    using AlertBlock = std::function<void(const std::string& message)>;
    using ItemBlock = std::function<void(bool ok, std::shared_ptr<QXTimelineChunksModel> item)>;

    static Verdict verdict(std::int64_t itemCount);
    // The item body of one text entry, as JSON text.
    static std::string body(const std::string& text);
    // The note is stored and not deleted.
    static bool noteIsStored(const std::string& noteId);
    // The item as stored (under its temporary id); null (nothing stored) for an empty text, a
    // note without id, a note no longer stored (with an alert: a folder delete or another
    // device took it) or a note at the stop count. The completion runs when the create answers
    // (or is left for the push), with the row as stored then.
    static std::shared_ptr<QXTimelineChunksModel>
    add(const Note& note, const std::string& text, const AlertBlock& alert, ItemBlock completion);
};
