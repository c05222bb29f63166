#include "platform/foundation/text_cut.h"

#include <cstdint>

namespace platform {
namespace {

// A character starts at every byte but a continuation byte, and at the very
// first byte whatever it is.
bool startsCharacter(std::string_view utf8, std::size_t i) {
  return i == 0 || (static_cast<std::uint8_t>(utf8[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string cutSuffix(std::size_t leftOut) {
  return "\xE2\x80\xA6(" + std::to_string(leftOut) +
         (leftOut == 1 ? " more character)" : " more characters)");
}

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) count += startsCharacter(utf8, i) ? 1 : 0;
  return count;
}

std::string cutText(std::string_view utf8, std::size_t maxCharacters) {
  // Most text is short: a byte count under the limit is a character count
  // under it too.
  if (utf8.size() <= maxCharacters) return std::string(utf8);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!startsCharacter(utf8, i)) continue;
    if (shown == maxCharacters) {
      return std::string(utf8.substr(0, i)) + cutSuffix(characterCount(utf8.substr(i)));
    }
    ++shown;
  }
  return std::string(utf8);
}

}  // namespace platform
