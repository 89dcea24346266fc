/*
 * Gives the time, the UTC offset and local time as a PacketTime, from the system or from a fixed
 * offset.
 */
#include "ftn/utc_clock.h"

namespace scribble {
namespace {

PacketTime FromTm(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

std::time_t SystemUtcClock::Now() {
  return std::time(nullptr);
}

long SystemUtcClock::UtcOffsetSeconds(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

PacketTime SystemUtcClock::LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return FromTm(local);
}

PacketTime FixedUtcClock::LocalTime(std::time_t when) {
  // Shifting first and then converting as UTC gives local time without the machine's time zone.
  const std::time_t shifted = when + offset_;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  return FromTm(tm);
}

}  // namespace scribble
