/*
 * Prints the prefixed message to stderr, flushes it so abort() cannot lose it, then aborts.
 */
#include "platform/dispatch/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform::dispatch {

void fatal(std::string_view message) {
  std::fprintf(stderr, "platform::dispatch: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform::dispatch
