#include "platform/foundation/utf8.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The byte count of the well-formed sequence starting at `pos`, or 0 when the
// bytes there are ill-formed. Ranges are those of the Unicode well-formed
// UTF-8 table, which excludes overlongs and surrogates by construction.
std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  auto continuation = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    if (pos + i >= text.size()) return false;
    std::uint8_t b = byte(i);
    return b >= low && b <= high;
  };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong below U+0800
    std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;   // overlong below U+10000
    std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Long text is mostly ASCII: eight bytes at a time while none has its
    // high bit set.
    if (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    std::size_t length = sequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    std::size_t length = sequenceLength(utf8, pos);
    if (length == 0) {
      ++units;
      ++pos;
      continue;
    }
    units += length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    pos += length;
  }
  return units;
}

std::string cutForMessage(std::string_view text, std::size_t most) {
  // Bytes never number fewer than characters.
  if (text.size() <= most) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t shown = 0; shown < most && pos < text.size(); ++shown) {
    const std::size_t length = sequenceLength(text, pos);
    pos += length == 0 ? 1 : length;
  }
  std::size_t more = 0;
  for (std::size_t rest = pos; rest < text.size(); ++more) {
    const std::size_t length = sequenceLength(text, rest);
    rest += length == 0 ? 1 : length;
  }
  if (more == 0) return std::string(text);
  return std::string(text.substr(0, pos)) + cutNote(more);
}

std::string cutNote(std::size_t leftOut) {
  return "\u2026(" + std::to_string(leftOut) +
         (leftOut == 1 ? " more character)" : " more characters)");
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // Most text is ASCII: one unit per byte, nothing to decode.
    if (static_cast<std::uint8_t>(utf8[pos]) < 0x80) {
      out.push_back(static_cast<char16_t>(utf8[pos++]));
      continue;
    }
    const std::size_t length = sequenceLength(utf8, pos);
    if (length == 0) {
      out.push_back(u'\uFFFD');
      ++pos;
      continue;
    }
    static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = static_cast<std::uint8_t>(utf8[pos]) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
      cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[pos + i]) & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    pos += length;
  }
  return out;
}

int compareUtf16(std::string_view a, std::string_view b) { return toUtf16(a).compare(toUtf16(b)); }

}  // namespace platform
