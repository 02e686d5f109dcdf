// Local date and time, read at each call.
#pragma once

#include <cstdint>

namespace vaultrax::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;       // 1..12
  int day = 0;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99
};

LocalDateTime ReadLocalDateTime();
// The clock's whole seconds since the epoch: it changes when, and only when,
// the local time's second does. Cheaper than the local time.
std::int64_t ReadClockSecond();
// How far the local time of that moment is ahead of UTC, in seconds, by the
// time zone's rules.
std::int32_t UtcOffsetSecondsAt(const LocalDateTime& moment);

}  // namespace vaultrax::platform
