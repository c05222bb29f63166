#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace platform {
namespace {

TEST(Uuid, IsAnUpperCaseVersionFourUuid) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 100; ++i) {
    std::string uuid = uuidString();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
  }
}

TEST(Uuid, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert(uuidString()).second);
}

}  // namespace
}  // namespace platform
