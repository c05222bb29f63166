#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/run_loop.h"

namespace calm::test {
namespace {

using platform::dispatch::RunLoop;

// A predicate can turn true without a main-queue task (a worker sets a flag),
// so the loop never waits longer than this before looking again.
constexpr std::chrono::milliseconds kPollInterval{2};

bool onMainThread(const SourceLocation& location, const char* function) {
  if (platform::dispatch::isMainThread()) return true;
  ADD_FAILURE_AT(location.file_name(), location.line())
      << function << " called off the main thread";
  return false;
}

}  // namespace

bool runMainUntil(std::function<bool()> predicate, std::chrono::milliseconds timeout,
                  SourceLocation location) {
  if (!onMainThread(location, "runMainUntil")) return false;
  const auto deadline = RunLoop::Clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    const auto now = RunLoop::Clock::now();
    if (now >= deadline) break;
    RunLoop::main().runOnce(std::min<RunLoop::Clock::duration>(deadline - now, kPollInterval));
  }
  ADD_FAILURE_AT(location.file_name(), location.line())
      << "runMainUntil: the condition did not hold within " << timeout.count() << " ms";
  return false;
}

void drainMain(SourceLocation location) {
  if (!onMainThread(location, "drainMain")) return;
  RunLoop::main().runOnce();
}

}  // namespace calm::test
