#include "tests/support/fresh_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace calm::test {

namespace {

// Runs `body` and answers how many of its assertions failed, each printed to
// stderr: the child reports nothing of its own, and stderr is what the
// parent shows.
int failuresOf(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                 result.line_number(), result.message());
  }
  return failures;
}

}  // namespace

void inFreshProcess(const std::function<void()>& body, SourceLocation location) {
  // "threadsafe" starts the program anew rather than forking this process,
  // which may already hold what the child must not.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::ScopedTrace trace(location.file_name(), static_cast<int>(location.line()),
                               "in a fresh process");
  EXPECT_EXIT(
      {
        const int failures = failuresOf(body);
        std::fflush(stdout);
        std::fflush(stderr);
        // No static destructors: the child ends without tearing down what
        // the process holds, as the whole program does at its end.
        _exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace calm::test
