#pragma once
#include <compare>
#include <functional>

namespace qx {

// A point in time as seconds since 1970-01-01 00:00:00 UTC.
class Date {
public:
    // Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
    static constexpr double kReferenceDateOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

    // Now, as the wall clock says. Read it once per operation: an operation that reads it twice
    // can see two different days.
    static Date now();
    // Replaces the wall clock that now() reads (nullptr restores the system clock). Tests pin
    // it, so texts relative to today cannot change when midnight passes during a test.
    using WallClock = std::function<Date()>;
    static void setWallClock(WallClock clock);
    static constexpr Date fromTimeIntervalSince1970(double s) { return Date(s); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double s) {
        return Date(s + kReferenceDateOffset);
    }

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSinceReferenceDate() const {
        return seconds_ - kReferenceDateOffset;
    }
    constexpr double timeIntervalSinceDate(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double s) const { return Date(seconds_ + s); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

} // namespace qx
