#pragma once
#include <functional>
#include <memory>
#include <string>

// A note's temporary id replaced by its server id, once its create's answer is stored.
struct QXNoteRekey {
    std::string oldId;
    std::string newId;
    // The note's kind as the server names it: "common_note", "timeline_note", "todo_note".
    std::string noteType;
};

// The one announcement of every re-key, whoever sent the create (a screen, a save, a push): the
// list models and the screens follow what they hold (open note, selected row, add field, item
// editor) in one handler each, instead of resolving ids at every entry point.
//
// Announced on the main queue, after the re-key's commit and before the create's completion
// runs: at once when the answer is taken in there, else posted to it. Handlers run in the order
// they began listening; one may stop listening (or start another) from inside a handler.
class QXNoteRekeys {
public:
    using Handler = std::function<void(const QXNoteRekey&)>;

    // Listening lasts as long as the returned token is kept.
    [[nodiscard]] static std::shared_ptr<void> listen(Handler handler);
    static void announce(QXNoteRekey rekey);
};
