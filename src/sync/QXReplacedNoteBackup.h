#pragma once
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"

#include <string>
#include <type_traits>

// Last write wins between devices: when two devices change a common note while apart, the
// server keeps the later one. The other is kept recoverable on the device that loses it: when
// a server copy (a pull, one note, the full download) replaces a common note whose title or
// body differs, the replaced note becomes one of the note's backup records, which the history
// sheet lists and restores (at most QXCommonRecordModel::kMaxBackupsPerNote per note). Other
// kinds keep no backups. Runs inside the caller's transaction.
class QXReplacedNoteBackup {
public:
    template <class Record> static bool keep(const Record& local, const Record& incoming) {
        if constexpr (std::is_same_v<Record, QXCommonModel>)
            return keep(local, incoming.title, incoming.content());
        else
            return true;
    }

    // The local version of a note of any kind that a server copy written by another device
    // replaces before this device ever sent it as an update (a create whose answer came late,
    // QXNoteCreate): a common note's as above; a list note's (to-do, timeline) whose title
    // differs is kept the same way, as a backup record of the note, so neither title is lost.
    template <class Record>
    static bool keepLocalVersion(const Record& local, const Record& server) {
        if constexpr (std::is_same_v<Record, QXCommonModel>) {
            return keep(local, server);
        } else {
            if (local.title == server.title) return true;
            return QXCommonRecordModel::storeBackup(local.kv_JSONObject(),
                                                    QXDate::nowMicrosecondsTimeInterval());
        }
    }

    static bool keep(const QXCommonModel& local, const std::string& title,
                     const std::string& content) {
        if (local.title == title && local.content() == content) return true;
        return QXCommonRecordModel::storeBackup(local.kv_JSONObject(),
                                                QXDate::nowMicrosecondsTimeInterval());
    }
};
