/*
 * Parses a number with an optional unit suffix into seconds, giving nullopt for malformed,
 * negative or non-finite input.
 */
#include "platform/uikit/duration.h"

#include <charconv>
#include <cmath>

namespace platform {

std::optional<double> parseDurationSeconds(std::string_view text) {
  double number = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes no leading '+' and no spaces, which is what we want; a
  // '-' is refused below.
  auto [rest, ec] = std::from_chars(begin, end, number);
  // "-0" parses to -0.0, which is not below zero, so the leading '-' check refuses it; empty text
  // fails in from_chars before front() is reached.
  if (ec != std::errc() || rest == begin || !std::isfinite(number) || number < 0 ||
      text.front() == '-') {
    return std::nullopt;
  }
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  double scale;
  if (unit.empty() || unit == "s") {
    scale = 1;
  } else if (unit == "ms") {
    scale = 0.001;
  } else if (unit == "m") {
    scale = 60;
  } else if (unit == "h") {
    scale = 3600;
  } else if (unit == "d") {
    scale = 86400;
  } else {
    return std::nullopt;
  }
  // "1.5d" gives 1.5 × 86400 = 129600; a huge number with a large unit can overflow to infinity.
  const double seconds = number * scale;
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace platform
