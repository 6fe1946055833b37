// Millisecond ticks and local time of day.
#include "engine/time.h"

#include <ctime>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

}  // namespace

#ifdef _WIN32
// The system's millisecond tick count since start; wraps after 2^32 ms.
std::uint32_t time_ticks() {
  return GetTickCount();
}
#else
// Milliseconds since local midnight: the local time of day plus the whole
// milliseconds of the real-time clock's current second.
std::uint32_t time_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  localtime_r(&ts.tv_sec, &t);
  return static_cast<std::uint32_t>(t.tm_hour) * 3600000u +
         static_cast<std::uint32_t>(t.tm_min) * 60000u +
         static_cast<std::uint32_t>(t.tm_sec) * 1000u +
         static_cast<std::uint32_t>(ts.tv_nsec / 1000000);
}
#endif

std::uint32_t time_ticks_per_second() {
  return 1000;
}
std::int32_t time_seconds() {
  return local_now().tm_sec;
}
std::int32_t time_minutes() {
  return local_now().tm_min;
}
std::int32_t time_hours() {
  return local_now().tm_hour;
}
