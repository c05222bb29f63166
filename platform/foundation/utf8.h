// UTF-8 helpers shared by the string-handling stand-ins (Value, percent
// encoding, URLs).
//
// Validity follows the Unicode definition of well-formed UTF-8: no overlong
// forms, no surrogate code points (U+D800..U+DFFF), nothing above U+10FFFF.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool isValidUtf8(std::string_view text);

// The length of `utf8` in UTF-16 code units, the platform's string length.
// Each byte of an ill-formed sequence counts as one unit, as it would once
// replaced by U+FFFD.
std::size_t utf16Length(std::string_view utf8);

// The text as UTF-16 code units; an ill-formed byte becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);

// How many characters of one value a log line or a message shows: enough to
// tell it by, too few for one value to flood the log.
inline constexpr std::size_t kMostShownCharacters = 1000;

// `text` as it is when it has at most `most` characters (code points; a byte
// of an ill-formed sequence counts as one), otherwise its first `most`
// characters followed by cutNote() of the rest. Never cuts a character in
// two.
std::string cutForMessage(std::string_view text, std::size_t most = kMostShownCharacters);
// What follows a text that was cut: "\u2026(N more characters)".
std::string cutNote(std::size_t leftOut);

// The platform's plain string comparison: by UTF-16 code unit, case-sensitive
// and independent of locale. <0, 0 or >0.
int compareUtf16(std::string_view a, std::string_view b);

}  // namespace platform
