/*
 * Reports memory figures in bytes from two sources: sysconf for the total, and the text of
 * /proc/meminfo, read afresh at each call, for what is available.
 */
#include "platform/foundation/SystemMemory.h"

#include "platform/foundation/Paths.h"

#include <charconv>
#include <unistd.h>

namespace qx {

std::uint64_t SystemMemory::total() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t SystemMemory::available() {
    auto text = Paths::readFile("/proc/meminfo");
    if (!text) return 0;
    if (auto value = meminfoField(*text, "MemAvailable:")) return *value;
    return meminfoField(*text, "MemFree:").value_or(0);
}

std::optional<std::uint64_t> SystemMemory::meminfoField(const std::string& text,
                                                        const std::string& field) {
    std::size_t at = 0;
    while ((at = text.find(field, at)) != std::string::npos) {
        // Only a hit at the start of a line counts: "Free:" found inside "MemFree:" follows an
        // 'm', so the search goes on behind it.
        if (at == 0 || text[at - 1] == '\n') break;
        at += field.size();
    }
    if (at == std::string::npos) return std::nullopt;
    std::size_t pos = at + field.size();
    // from_chars skips no white space itself, so the padding before the figure is stepped over
    // first.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    std::uint64_t kilobytes = 0;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), kilobytes);
    if (ec != std::errc() || end == text.data() + pos) return std::nullopt;
    // A figure whose product would wrap past 64 bits gives none; 2048 kB gives 2097152.
    if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
    return kilobytes * 1024;
}

} // namespace qx
