/*
 * Builds note, to-do and item records as JSON arrays in memory, then hands each array to the
 * server under its table name. Items refer to their to-do note by note_id.
 */
#include "NotesSeed.h"

namespace qx::bench {

std::string noteContent(int i, const std::string& tag) {
    std::string text =
        R"({"version":"101","content":[{"type":0,"text":")" + tag + " " + std::to_string(i) + " ";
    // Filler comes in 27-character pieces, so with a short tag the text stops between 1000 and
    // 1026 bytes, and the closing JSON adds 4. The tag goes in unescaped and must be valid inside
    // a JSON string.
    while (text.size() < 1000)
        text += "lorem ipsum dolor sit amet ";
    return text + R"("}]})";
}

bool seedNotes(server::NotesServer& server, const std::string& userId, const NotesSeed& seed) {
    nlohmann::json common = nlohmann::json::array();
    for (int i = 1; i <= seed.commonNotes; ++i)
        common.push_back({{"note_id", "c" + std::to_string(i)},
                          {"title", "note " + std::to_string(i)},
                          {"content", noteContent(i, "seed")},
                          {"theme", "theme1"},
                          {"privacy", "off"},
                          {"top", "off"}});
    nlohmann::json todos = nlohmann::json::array();
    nlohmann::json items = nlohmann::json::array();
    for (int n = 1; n <= seed.todoNotes; ++n) {
        const std::string noteId = "t" + std::to_string(n);
        todos.push_back({{"note_id", noteId}, {"title", "list " + std::to_string(n)}});
        for (int i = 1; i <= seed.itemsPerTodo; ++i)
            items.push_back({{"note_id", noteId},
                             {"chunk_id", noteId + "-" + std::to_string(i)},
                             {"content", R"({"text":"item )" + std::to_string(i) + R"("})"},
                             {"done", "off"},
                             {"sort", i}});
    }
    // Each count must match exactly, and the first mismatch skips the remaining tables. The
    // default seed expects 10000, 1000 and 1000 * 50 = 50000 rows.
    return server.seed("common_note", userId, common) == seed.commonNotes &&
           server.seed("todo_note", userId, todos) == seed.todoNotes &&
           server.seed("todo_chunk", userId, items) == seed.todoNotes * seed.itemsPerTodo;
}

} // namespace qx::bench
