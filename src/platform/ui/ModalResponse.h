#pragma once
#include <cstdint>

namespace qx::ui {

// Return codes of sheets, alerts and modal sessions (the numbers callers compare against).
using ModalResponse = std::int64_t;
inline constexpr ModalResponse ModalResponseOK = 1;
inline constexpr ModalResponse ModalResponseCancel = 0;
inline constexpr ModalResponse ModalResponseStop = -1000;
inline constexpr ModalResponse ModalResponseAbort = -1001;
inline constexpr ModalResponse ModalResponseContinue = -1002;
// Alerts answer 1000 for their first button, 1001 for the second, and so on.
inline constexpr ModalResponse AlertFirstButtonReturn = 1000;
inline constexpr ModalResponse AlertSecondButtonReturn = 1001;
inline constexpr ModalResponse AlertThirdButtonReturn = 1002;

} // namespace qx::ui
