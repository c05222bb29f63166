// Cutting long text down for messages and log lines. Text from outside (a
// script's key, a pushed title) can be megabytes long, and a message that
// repeats it whole floods whoever reads it; its start and how much was left
// out say enough.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What stands after text that was cut: "…(N more characters)".
std::string cutSuffix(std::size_t leftOut);

// The number of characters (Unicode code points) in `utf8`. A byte that
// cannot start a character (a stray continuation byte) counts with the one
// before it.
std::size_t characterCount(std::string_view utf8);

// `utf8` as it is when it has at most `maxCharacters` characters; otherwise
// its first `maxCharacters` characters followed by cutSuffix() of the rest.
// The cut falls between characters, never inside one.
std::string cutText(std::string_view utf8, std::size_t maxCharacters);

}  // namespace platform
