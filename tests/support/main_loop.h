// Pumping the main run loop from a test body, which runs on the main thread.
//
// Threads: main thread only (the test body); elsewhere the calls record a
// test failure and return.
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/source_location.h"

namespace calm::test {

// Runs main-queue tasks until `predicate` holds. On time-out records a test
// failure at the caller's line and returns false, so a broken test fails
// instead of hanging. The predicate is checked on the main thread, before the
// first pump and after each one.
bool runMainUntil(std::function<bool()> predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5),
                  SourceLocation location = SourceLocation::current());

// Runs the main-queue tasks queued now (not those they post, nor after()
// tasks not yet due).
void drainMain(SourceLocation location = SourceLocation::current());

}  // namespace calm::test
