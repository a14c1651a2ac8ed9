#pragma once
// The per-view side table behind the view loading functions (not for callers of the library).
#include "imaging/views/IMWebImageView.h"

#include <cstdint>
#include <string>

namespace qx::imaging::views_detail {

// The key itself, or the view's class name when there is none.
std::string operationKey(QObject* view, const std::optional<std::string>& key);
// Makes the key the view's latest and counts the load; answers the load's number.
std::uint64_t beginLoad(QObject* view, const std::string& key);
// The number of the view's latest load (or key change); 0 before any.
std::uint64_t latestSerial(QObject* view);
bool isLatest(QObject* view, std::uint64_t serial);
// The key's load state, made and stored when it has none, its URL set, in one step.
IMImageLoadStatePtr startLoadState(QObject* view, const std::string& key,
                                   const std::optional<URL>& url);

} // namespace qx::imaging::views_detail
