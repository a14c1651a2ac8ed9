#pragma once
// What the timeline request class tells the shared item templates (its own .cpp files only).
#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "sync/QXTimelineRequestModel.h"

struct QXTimelineItemTraits {
    using Item = QXTimelineChunksModel;
    using Note = QXTimelineModel;
    static constexpr const char* kNoteType = "timeline_note";
    static constexpr const char* kPath = "/timeline_chunk";
    static constexpr const char* kNotePath = "/timeline_note";
    // A reminder component left at 0 means "now".
    static void prepareCreate(Item& item) {
        const qx::Date now = qx::Date::now();
        if (item.remind_year == 0) item.remind_year = QXDate::year(now);
        if (item.remind_month == 0) item.remind_month = QXDate::month(now);
        if (item.remind_day == 0) item.remind_day = QXDate::day(now);
        if (item.remind_hour == 0) item.remind_hour = QXDate::hour(now);
        if (item.remind_minute == 0) item.remind_minute = QXDate::minute(now);
    }
    static qx::Dictionary body(Item& item, bool creation) {
        return QXTimelineRequestModel::chunkBody(item, creation);
    }
};
