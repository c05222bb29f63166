// Running part of a test in a new process of the test program, for what a
// process has only once: the first use of a process-wide object, such as the
// script runtime's one context, which lives until the process ends. Under
// ctest every test has a process of its own; this keeps such a test true
// when the whole program runs as one process too.
//
// Threads: main thread only (the test body).
#pragma once

#include <functional>

#include "tests/support/source_location.h"

namespace calm::test {

// Starts this test program again, running only the calling test, and there
// runs the test up to this call and then `body`, in place of the rest of the
// test. A failure in `body` fails the calling test at the caller's line,
// with the child's messages. Call it once per test, before the test has
// done anything that the fresh process must not see.
void inFreshProcess(const std::function<void()>& body,
                    SourceLocation location = SourceLocation::current());

}  // namespace calm::test
