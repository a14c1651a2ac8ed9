/*
 * Lets code written once as a template serve several record kinds: the template takes one of these
 * structs and calls through its members, so the kind is settled at compile time. The three note
 * structs share one set of member names, and the two item structs share another, without privacy
 * and top. Nothing here holds state or sends anything; the members are only pointers to the
 * request functions.
 */
#pragma once
#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

// The request operations of each note and item kind, in one shape, as the screens call them.
struct CommonRequests {
    using Note = QXCommonModel;
    // The type is deduced for every pointer, so the same member may have another signature in
    // another struct. Deduction needs a single function behind the name: an added overload would
    // stop this line compiling.
    static constexpr auto create = &QXCommonRequestModel::loadCommonCreateModel;
    static constexpr auto update = &QXCommonRequestModel::loadUpdateCommon;
    static constexpr auto privacy = &QXCommonRequestModel::loadUpdateCommonPrivacy;
    static constexpr auto top = &QXCommonRequestModel::loadPinCommon;
    static constexpr auto remove = &QXCommonRequestModel::loadDeleteCommon;
};
struct TodoRequests {
    using Note = QXTodoModel;
    static constexpr auto create = &QXTodoRequestModel::loadTodoCreateTodoModel;
    static constexpr auto update = &QXTodoRequestModel::loadTodoUpdateTodoModel;
    static constexpr auto privacy = &QXTodoRequestModel::loadTodoPrivacyUpdateTodoModel;
    static constexpr auto top = &QXTodoRequestModel::loadTodoTopUpdateTodoModel;
    static constexpr auto remove = &QXTodoRequestModel::loadTodoDeleteTodoModel;
};
struct TimelineRequests {
    using Note = QXTimelineModel;
    static constexpr auto create = &QXTimelineRequestModel::loadTimelineCreateTimelineModel;
    static constexpr auto update = &QXTimelineRequestModel::loadTimelineUpdateTimelineModel;
    static constexpr auto privacy = &QXTimelineRequestModel::loadTimelinePrivacyUpdateTimelineModel;
    static constexpr auto top = &QXTimelineRequestModel::loadTimelineTopUpdateTimelineModel;
    static constexpr auto remove = &QXTimelineRequestModel::loadTimelineDeleteTimelineModel;
};
// Note is the record that owns the item, Item the record being changed. A template that uses
// privacy or top does not compile with this struct.
struct TodoItemRequests {
    using Note = QXTodoModel;
    using Item = QXTodoChunksModel;
    // A compile-time constant, so a template can drop its code for the done mark with "if
    // constexpr" where this is false.
    static constexpr bool kHasDone = true;
    static constexpr auto create = &QXTodoRequestModel::loadTodoChunkCreateChunkModel;
    static constexpr auto update = &QXTodoRequestModel::loadTodoChunkUpdateChunkModel;
    static constexpr auto remove = &QXTodoRequestModel::loadDeleteChunkModel;
};
struct TimelineItemRequests {
    using Note = QXTimelineModel;
    using Item = QXTimelineChunksModel;
    static constexpr bool kHasDone = false;
    static constexpr auto create = &QXTimelineRequestModel::loadTimelineChunkCreateChunkModel;
    static constexpr auto update = &QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel;
    static constexpr auto remove = &QXTimelineRequestModel::loadDeleteChunkModel;
};
