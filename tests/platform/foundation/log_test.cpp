#include "platform/foundation/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(Log, FormatsPlatformConversions) {
  EXPECT_EQ(format("a %@ b", Value("x")), "a x b");
  EXPECT_EQ(format("%@ and %@", Value(5), std::string("s")), "5 and s");
  EXPECT_EQ(format("%lld/%ld/%d/%lu", 1LL, 2L, 3, 4UL), "1/2/3/4");
  EXPECT_EQ(format("100%% %s", "done"), "100% done");
  EXPECT_EQ(format("missing %@"), "missing (null)");
  EXPECT_EQ(format("%@", Value::dict({{"k", 1}})), "{\n    k = 1;\n}");
}

// An integer conversion of a real truncates what an integer can hold and
// prints anything else as the real it is, never as an arbitrary integer.
TEST(Log, IntegerConversionsOfRealsAreSafeWhateverTheValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* format;
    double value;
    const char* printed;
  } cases[] = {
      {"%ld", 2.9, "2"},
      {"%lld", -2.9, "-2"},
      {"%d", 1e300, "1e+300"},
      {"%ld", -1e300, "-1e+300"},
      {"%lld", 9223372036854775808.0, "9.223372036854776e+18"},
      {"%ld", inf, "inf"},
      {"%lld", -inf, "-inf"},
      {"%ld", std::nan(""), "nan"},
      {"%lu", 7.5, "7"},
      {"%lu", -1.0, "-1"},
      {"%u", 1e300, "1e+300"},
      {"%zu", std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + std::string(" ") + std::to_string(c.value));
    EXPECT_EQ(format(c.format, c.value), c.printed);
    EXPECT_EQ(format(c.format, Value(c.value)), c.printed);
  }
}

TEST(Log, CaptureSeesLinesWhileItLives) {
  log("before");
  {
    LogCapture capture;
    log("ChimelyCore: %@", Value("hello"));
    EXPECT_TRUE(capture.contains("ChimelyCore: hello"));
    EXPECT_EQ(capture.countContaining("ChimelyCore"), 1u);
    EXPECT_FALSE(capture.contains("before"));
  }
  LogCapture later;
  EXPECT_TRUE(later.lines().empty());
}

}  // namespace
}  // namespace platform
