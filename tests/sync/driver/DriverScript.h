#pragma once
#include <optional>
#include <string>
#include <vector>

// One edit of the driver's script. A script is a text, one edit per line; blank lines and
// lines starting with '#' are skipped. Fields are separated by single blanks; the last field
// of each form takes the rest of the line. Notes and folders are named by their title / name,
// which is how a script refers to records made by another client or an earlier run.
//
//   common TITLE [TEXT]            a common note
//   todo TITLE ITEMS               a to-do note with ITEMS items
//   timeline TITLE ITEMS           a timeline note with ITEMS items
//   folder NAME [PARENT]           a folder (a sub-folder of PARENT)
//   move TITLE FOLDER              files the note TITLE into FOLDER ("-": out of its folder)
//   edit TITLE TEXT                replaces the content of the note TITLE (any kind)
//   item TITLE TEXT                replaces the content of the first item (by create time) of
//                                  the to-do or timeline note TITLE
//   delete TITLE                   deletes the note TITLE
//   bulk PREFIX COUNT              COUNT common notes titled PREFIX-1 ... PREFIX-COUNT
//   bulkedit PREFIX COUNT TEXT     edits PREFIX-1 ... PREFIX-COUNT
//   rename TITLE NEWTITLE          renames the note (the list's rename)
//   lock TITLE                     turns the note's privacy over (on <-> off; online only)
//   pin TITLE                      turns the note's pin over (on <-> off), as the list's menu
//   additem TITLE TEXT             adds an item to the to-do or timeline note
//   itemedit TITLE ITEM TEXT       replaces the text of the note's item ITEM
//   check TITLE ITEM               checks the to-do item ITEM off (or on again when done)
//   delitem TITLE ITEM             deletes the item ITEM
//   restore TITLE                  restores the note from the local recycle bin (the next
//                                  push sends it)
//   mkfolder PARENT NAME           a folder whose NAME may hold blanks, a sub-folder of the
//                                  folder PARENT ("-": at the top)
//   renfolder NAME NEWNAME         renames the folder;   rmfolder NAME: deletes it
//   disband NAME                   disbands the folder: it goes, its notes stay (stored at
//                                  once, sent until the server holds it)
//
// A note is named by its title or by the title's first word (a key: "n3" names "n3 t17"),
// an item by the first word of its text, a folder by its name or the name's first word, so a
// script reaches a record the same way after it was renamed. A line starting with "& " is
// started and not waited for (its outcome is printed when it arrives).
struct DriverEdit {
    enum class Op {
        Common,
        Todo,
        Timeline,
        Folder,
        Move,
        Edit,
        Delete,
        Bulk,
        BulkEdit,
        Item,
        Rename,
        Lock,
        Pin,
        AddItem,
        ItemEdit,
        Check,
        DeleteItem,
        Restore,
        RenameFolder,
        DeleteFolder,
        MakeFolder,
        DisbandFolder
    };
    Op op = Op::Common;
    std::string name;   // title, folder name or prefix
    std::string target; // folder of a move, parent of a folder
    std::string text;   // content of a note or an edit
    int count = 0;      // items of a note, notes of a bulk
    int line = 0;
    bool async = false; // "& ": not waited for
};

struct DriverScript {
    std::vector<DriverEdit> edits;

    // The keyword of each operation, as a script writes it.
    static const char* keyword(DriverEdit::Op op);

    // Parses a script; on a malformed line answers nothing and sets error to
    // "line N: what is wrong".
    static std::optional<DriverScript> parse(const std::string& text, std::string& error);
};
