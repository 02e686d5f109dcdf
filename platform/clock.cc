#include "platform/clock.h"

#include <time.h>

namespace vaultrax::platform {

LocalDateTime ReadLocalDateTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The time zone rules are looked up once a second, not once a call.
  static time_t last_second = -1;
  static tm local{};
  if (now.tv_sec != last_second) {
    ::localtime_r(&now.tv_sec, &local);
    last_second = now.tv_sec;
  }
  LocalDateTime moment;
  moment.year = local.tm_year + 1900;
  moment.month = local.tm_mon + 1;
  moment.day = local.tm_mday;
  moment.hour = local.tm_hour;
  moment.minute = local.tm_min;
  // A leap second reads as the last second of its minute.
  moment.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  moment.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return moment;
}

std::int64_t ReadClockSecond() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::int32_t UtcOffsetSecondsAt(const LocalDateTime& moment) {
  tm local{};
  local.tm_year = moment.year - 1900;
  local.tm_mon = moment.month - 1;
  local.tm_mday = moment.day;
  local.tm_hour = moment.hour;
  local.tm_min = moment.minute;
  local.tm_sec = moment.second;
  local.tm_isdst = -1;
  const time_t when = ::mktime(&local);
  if (when == static_cast<time_t>(-1)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace vaultrax::platform
