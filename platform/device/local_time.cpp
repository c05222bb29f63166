/*
 * Formats a moment as ISO 8601 wall time in a zone. `Calendar` gives the components;
 * `daysFromCivil` reads them back as if UTC to derive the zone's offset at that moment, which is
 * printed as ±hh:mm.
 */
#include "platform/device/local_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/calendar.h"

namespace platform::device {
namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counting years from March puts a leap day at a year's end. Traced: (1970,1,1) gives 0, and
  // (2000,3,1) gives 10957 + 31 + 29 = 11017.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string localTimeString(double date, const std::string& zone) {
  if (!std::isfinite(date)) return "?";
  // Fractions drop toward the earlier second: -0.5 becomes -1.
  const double whole = std::floor(date);
  const DateComponents c = Calendar(zone).components(whole);
  if (!c.year || !c.month || !c.day || !c.hour || !c.minute || !c.second) return "?";
  // The wall time read as if it were UTC, less the moment itself, is the
  // zone's offset then.
  const std::int64_t wall = daysFromCivil(*c.year, *c.month, *c.day) * 86400 + *c.hour * 3600 +
                            *c.minute * 60 + *c.second;
  // For 2026-03-02T04:00:00 in New York, wall minus moment is -18000 seconds: 300 minutes, printed
  // "-05:00".
  const std::int64_t offset = wall - static_cast<std::int64_t>(whole);
  const std::int64_t minutes = std::llabs(offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld%c%02lld:%02lld",
                static_cast<long long>(*c.year), static_cast<long long>(*c.month),
                static_cast<long long>(*c.day), static_cast<long long>(*c.hour),
                static_cast<long long>(*c.minute), static_cast<long long>(*c.second),
                offset < 0 ? '-' : '+', static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return text;
}

}  // namespace platform::device
