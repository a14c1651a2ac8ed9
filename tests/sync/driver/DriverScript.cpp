/*
 * Turns script text into a list of edits, steered by one table that gives each keyword its
 * operation and a string of field letters. For each line parse() takes the keyword, looks up its
 * form and walks the letters: nextField() cuts a field off the line and fill() stores it in the
 * edit. The first malformed line ends the parse with a message and no script. keyword() reads the
 * same table backwards.
 */
#include "DriverScript.h"

#include "platform/foundation/NumberText.h"

#include <map>
#include <sstream>

namespace {

struct Form {
    DriverEdit::Op op;
    // Fields after the keyword: 'n' name, 't' target, 'c' count, 'x' text (rest of line).
    std::string required;
    // Tried after the required fields; the first one that is absent ends the walk without an
    // error.
    std::string optional;
};

// An 'x' has to be the last letter of a form, since it takes all that is left of the line. The
// table is built on first use and stays unchanged until the program ends, so the pointers
// keyword() hands out remain valid.
const std::map<std::string, Form>& forms() {
    static const std::map<std::string, Form> table{
        {"common", {DriverEdit::Op::Common, "n", "x"}},
        {"todo", {DriverEdit::Op::Todo, "nc", ""}},
        {"timeline", {DriverEdit::Op::Timeline, "nc", ""}},
        {"folder", {DriverEdit::Op::Folder, "n", "t"}},
        {"move", {DriverEdit::Op::Move, "nt", ""}},
        {"edit", {DriverEdit::Op::Edit, "nx", ""}},
        {"delete", {DriverEdit::Op::Delete, "n", ""}},
        {"bulk", {DriverEdit::Op::Bulk, "nc", ""}},
        {"bulkedit", {DriverEdit::Op::BulkEdit, "ncx", ""}},
        {"item", {DriverEdit::Op::Item, "nx", ""}},
        {"rename", {DriverEdit::Op::Rename, "nx", ""}},
        {"lock", {DriverEdit::Op::Lock, "n", ""}},
        {"pin", {DriverEdit::Op::Pin, "n", ""}},
        {"additem", {DriverEdit::Op::AddItem, "nx", ""}},
        {"itemedit", {DriverEdit::Op::ItemEdit, "ntx", ""}},
        {"check", {DriverEdit::Op::Check, "nt", ""}},
        {"delitem", {DriverEdit::Op::DeleteItem, "nt", ""}},
        {"restore", {DriverEdit::Op::Restore, "n", ""}},
        {"renfolder", {DriverEdit::Op::RenameFolder, "nx", ""}},
        {"rmfolder", {DriverEdit::Op::DeleteFolder, "n", ""}},
        {"mkfolder", {DriverEdit::Op::MakeFolder, "tx", ""}},
        {"disband", {DriverEdit::Op::DisbandFolder, "n", ""}},
    };
    return table;
}

// Splits off the next blank-separated field; the whole rest when `rest` is set.
bool nextField(std::string& line, std::string& field, bool rest) {
    if (line.empty()) return false;
    const auto blank = rest ? std::string::npos : line.find(' ');
    field = line.substr(0, blank);
    line = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    return !field.empty();
}

bool fill(DriverEdit& edit, char kind, const std::string& field) {
    switch (kind) {
    case 'n':
        edit.name = field;
        return true;
    case 't':
        edit.target = field;
        return true;
    case 'x':
        edit.text = field;
        return true;
    case 'c': {
        auto value = qx::numtext::parseInt64(field);
        // The range is checked while the value is still 64 bits wide, so the cast to int below
        // cannot cut it. This is the failure parse() reports as "bad number".
        if (!value || *value < 0 || *value > 100000) return false;
        edit.count = static_cast<int>(*value);
        return true;
    }
    }
    return false;
}

} // namespace

const char* DriverScript::keyword(DriverEdit::Op op) {
    for (const auto& [word, form] : forms())
        if (form.op == op) return word.c_str();
    return "?";
}

std::optional<DriverScript> DriverScript::parse(const std::string& text, std::string& error) {
    DriverScript script;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counts skipped lines too, so the number in a message matches the line in the script
        // text.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            return std::nullopt;
        };
        // The mark goes before the keyword is looked up: "& pin A" becomes "pin A" with async set.
        const bool async = line.rfind("& ", 0) == 0;
        if (async) line.erase(0, 2);
        std::string keyword;
        nextField(line, keyword, false);
        auto form = forms().find(keyword);
        if (form == forms().end()) return fail("unknown edit \"" + keyword + "\"");
        DriverEdit edit;
        edit.op = form->second.op;
        edit.line = number;
        edit.async = async;
        // Required letters come first, so the index alone tells whether a field may be missing.
        // "common Shop" walks "nx": the name is Shop, then index 1 is past the one required letter
        // and the text stays empty.
        const std::string fields = form->second.required + form->second.optional;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::string field;
            const bool required = i < form->second.required.size();
            if (!nextField(line, field, fields[i] == 'x')) {
                if (required) return fail("\"" + keyword + "\" needs more fields");
                break;
            }
            if (!fill(edit, fields[i], field)) return fail("bad number \"" + field + "\"");
        }
        // "pin A b" ends here with "b" left over, because its form has only a name.
        if (!line.empty()) return fail("unexpected \"" + line + "\"");
        script.edits.push_back(std::move(edit));
    }
    return script;
}
