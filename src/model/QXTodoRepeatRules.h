#pragma once
#include "model/QXStyledText.h"
#include "model/QXTodoChunksModel.h"
#include "platform/foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>

// The arithmetic of a to-do item's repeat rule and reminder: the next occurrence after the
// current one (`constant_at`), the end rules of a series, the 2099 cap, advance notices and
// the short display text of the rule. Reads the item only; stateless. The to-do request class
// offers these under its own name (it derives from this class).
class QXTodoRepeatRules {
public:
    static constexpr std::int64_t kLastYear = 2099;

    // The next occurrence as "yyyy-MM-dd" (plus " HH:mm:00" when a reminder is on), or the empty
    // text when the series has no further occurrence or the item does not repeat.
    static std::string calculateRepetitionTimeFrmoChunkModel(const QXTodoChunksModel& item);

    static std::string
    calculateOptionalDayRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);
    static std::string calculateEveryDayRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);
    static std::string
    calculateEveryWeeklyRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);
    static std::string
    calculateEveryMonthRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);
    static std::string calculateSolarRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);
    static std::string calculateLunarRepetitionTimeFromChunkModel(const QXTodoChunksModel& item);

    // The reminder instant: the given minute less the advance notice of `ahead` ("right",
    // "10m", "30m", "1h", "3h", "6h", "1d", "2d", "3d", "7d"); none for any other code.
    static std::optional<qx::Date>
    calculateReminderTimeFromYear(std::int64_t year, std::int64_t month, std::int64_t day,
                                  std::int64_t hour, std::int64_t minute, const std::string& ahead);

    // The row text of an item: optionally the pattern's name ("每日 "), then the relative day
    // of the current occurrence (coloured by past / today and future) and the reminder time.
    static QXStyledText compositionRepeatTextFromChunkModel(const QXTodoChunksModel& item,
                                                            bool isPattern);
};
