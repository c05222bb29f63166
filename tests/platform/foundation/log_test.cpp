#include "platform/foundation/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/utf8.h"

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

// Text from outside must not act on the terminal or start a line of its own.
TEST(Log, ControlCharactersInArgumentsPrintEscaped) {
  const std::string forged = "Hi\x1b[31m RED\nFORGED [Calmtidebell] line";
  const std::string escaped = "Hi\\u001b[31m RED\\nFORGED [Calmtidebell] line";
  EXPECT_EQ(format("title %@", Value(forged)), "title " + escaped);
  EXPECT_EQ(format("title %s", forged), "title " + escaped);
  EXPECT_EQ(format("title %@", forged.c_str()), "title " + escaped);
  EXPECT_EQ(format("title %@", std::string_view(forged)), "title " + escaped);
  EXPECT_EQ(format("%@", makeError("d", 1, forged)), "Error Domain=d Code=1 \"" + escaped + "\"");

  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"tab\there", "tab\\there"},
      {"return\rhere", "return\\rhere"},
      {"nul\x01 del\x7f", "nul\\u0001 del\\u007f"},
      {"c1 \xc2\x9b[31m", "c1 \\u009b[31m"},         // U+009B, a one-character CSI
      {"bad \x9b[31m \xff", "bad \\x9b[31m \\xff"},  // bytes that are not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"Gr\xc3\xbc\xc3\x9f \xe2\x80\x94 \xf0\x9f\x94\x94 \xc2\xa0",
       "Gr\xc3\xbc\xc3\x9f \xe2\x80\x94 \xf0\x9f\x94\x94 \xc2\xa0"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format("%@", Value(c.text)), c.printed);
  }

  LogCapture capture;
  log("ChimelyCore: %@", Value(forged));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ChimelyCore: " + escaped});
}

// A container keeps its layout; only its own line breaks remain.
TEST(Log, AContainerKeepsItsLayoutWithItsStringsEscaped) {
  const Value value = Value::dict({{"title", "a\nb\x1b[0m"}, {"k\ney", Value::list({"\t"})}});
  EXPECT_EQ(format("%@", value),
            "{\n    title = \"a\\nb\\u001b[0m\";\n    \"k\\ney\" = (\n        \"\\t\"\n    );\n}");
}

// A long value shows its start and how much was left out, counted in
// characters; every way a value reaches a line is cut the same.
TEST(Log, LongValuesAreCutSayingHowMuchWasLeftOut) {
  const std::string shown(kMostShownCharacters, 'x');
  const std::string huge = std::string(kMostShownCharacters, 'x') + std::string(5000, 'y');
  const std::string cut = shown + "\u2026(5000 more characters)";
  EXPECT_EQ(format("%@", Value(huge)), cut);
  EXPECT_EQ(format("%s", huge), cut);
  EXPECT_EQ(format("%@", std::string_view(huge)), cut);
  EXPECT_EQ(format("%@", makeError("d", 1, huge)), "Error Domain=d Code=1 \"" + cut + "\"");

  // Within a container each string is cut, and the layout stays whole.
  EXPECT_EQ(format("%@", Value::dict({{"body", huge}})), "{\n    body = \"" + cut + "\";\n}");
  // A container of many long strings shows a bounded part of itself.
  Array many;
  for (int i = 0; i < 100; ++i) many.push_back(Value(huge));
  EXPECT_LT(format("%@", Value(many)).size(), 20 * kMostShownCharacters);

  // An escaped character counts once.
  const std::string euros = std::string(kMostShownCharacters, '\n') + "\xe2\x82\xac\xe2\x82\xac";
  EXPECT_EQ(format("%@", Value(euros)),
            [] {
              std::string s;
              for (std::size_t i = 0; i < kMostShownCharacters; ++i) s += "\\n";
              return s;
            }() + "\u2026(2 more characters)");
}

TEST(Log, WholeRealsPrintAsIntegers) {
  const struct {
    double value;
    const char* printed;
  } cases[] = {
      {10, "10"},
      {1000, "1000"},
      {-250, "-250"},
      {0, "0"},
      {1e15, "1000000000000000"},
      {9007199254740992.0, "9007199254740992"},
      {1e16, "1e+16"},  // past 2^53: the shortest form
      {1e300, "1e+300"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.5e-7, "-2.5e-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(format("%@", c.value), c.printed);
    EXPECT_EQ(Value(c.value).description(), c.printed);
  }
  EXPECT_EQ(format("%@", Value::list({10.0})), "(\n    10\n)");
}

TEST(Log, ALineLimitWritesTheFirstLinesAndCountsTheRest) {
  LogCapture capture;
  {
    LogLineLimit limit(2, "ChimelyCore: ... and %zu more skipped");
    for (int i = 0; i < 5; ++i) {
      // A nested limit neither resets the count nor adds a summary.
      LogLineLimit nested(10, "nested: %zu");
      log("ChimelyCore: skipping %d", i);
    }
    // Another thread's lines are its own.
    std::thread([] { log("elsewhere"); }).join();
  }
  log("after");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "ChimelyCore: skipping 0", "ChimelyCore: skipping 1", "elsewhere",
                                 "ChimelyCore: ... and 3 more skipped", "after"}));

  capture.clear();
  { LogLineLimit quiet(2, "ChimelyCore: ... and %zu more skipped"); }
  EXPECT_TRUE(capture.lines().empty()) << "nothing left out, nothing to say";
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
