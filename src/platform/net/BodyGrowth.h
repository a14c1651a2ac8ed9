#pragma once
#include "platform/foundation/Data.h"

#include <cstddef>

namespace qx {

// Room for a response body kept in memory under a bound. A buffer left to double as it fills
// passes the bound by up to its own size (a 256 MiB bound came to hold 512 MiB), and the copy
// of its last growth held twice the bound at once. Growth here doubles but stops at the
// bound, and skips the sizes between half the bound and the bound: the capacity never passes
// the bound, and the last growth copies at most half of it, so the peak stays near the bound.
//
// Makes room for `needed` bytes in all. The caller refuses a body past its bound first; a
// `needed` beyond the bound gets exactly that room.
void reserveBodyWithinBound(Data& body, std::size_t needed, std::size_t bound);

} // namespace qx
