// Percent-encoding of UTF-8 text, as URL components and the string escaping
// API of the platform use it.
//
// Encoding works on bytes: every byte outside the allowed set becomes "%XX"
// with upper-case hexadecimal digits, so a non-ASCII character turns into one
// escape per byte of its UTF-8 form. Only ASCII characters can be allowed;
// bytes of 0x80 and above in `allowedAsciiCharacters` are ignored.
//
// Decoding turns every "%XX" (either case) back into its byte and leaves the
// other characters as they are; "+" is not a space here.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt when `utf8` is not valid UTF-8.
std::optional<std::string> percentEncode(std::string_view utf8,
                                         std::string_view allowedAsciiCharacters);

// nullopt on a malformed escape ("%", "%4", "%zz") or when the decoded bytes
// are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform
