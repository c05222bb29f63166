#include "platform/foundation/log.h"

#include <gtest/gtest.h>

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
