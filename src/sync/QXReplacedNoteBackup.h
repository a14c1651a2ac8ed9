#pragma once
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"

#include <string>
#include <type_traits>

// Last write wins between devices: when two devices change a note while apart, the server keeps
// the later one. The other is kept recoverable on the device that loses it, as one of the
// note's backup records (at most QXCommonRecordModel::kMaxBackupsPerNote per note), which the
// history sheet of the note's screen lists and restores:
// - a common note whose title or body a server copy (a pull, one note, the full download)
//   replaces;
// - a to-do or timeline list whose title a server copy (a pull, one note, the full download)
//   replaces: the backup holds the list's title, the one thing of a list note that is not an
//   item (items keep both sides as conflict copies, QXItemConflictCopy).
// Other records keep no backups. Runs inside the caller's transaction.
class QXReplacedNoteBackup {
public:
    template <class Record>
    static constexpr bool kIsListNote =
        std::is_same_v<Record, QXTodoModel> || std::is_same_v<Record, QXTimelineModel>;

    template <class Record> static bool keep(const Record& local, const Record& incoming) {
        if constexpr (std::is_same_v<Record, QXCommonModel>)
            return keep(local, incoming.title, incoming.content());
        else if constexpr (kIsListNote<Record>)
            return keepTitle(local, incoming.title);
        else
            return true;
    }

    // The local version of a note that a server copy written by another device replaces before
    // this device ever sent it as an update (a create whose answer came late, QXNoteCreate):
    // kept the same way as above.
    template <class Record>
    static bool keepLocalVersion(const Record& local, const Record& server) {
        if constexpr (std::is_same_v<Record, QXCommonModel>)
            return keep(local, server);
        else
            return keepTitle(local, server.title);
    }

    static bool keep(const QXCommonModel& local, const std::string& title,
                     const std::string& content) {
        if (local.title == title && local.content() == content) return true;
        return store(local);
    }

    // A list note's title a server copy replaces.
    template <class Record> static bool keepTitle(const Record& local, const std::string& title) {
        return local.title == title || store(local);
    }

private:
    template <class Record> static bool store(const Record& local) {
        return QXCommonRecordModel::storeBackup(local.kv_JSONObject(),
                                                QXDate::nowMicrosecondsTimeInterval());
    }
};
