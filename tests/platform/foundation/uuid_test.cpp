/*
 * Checks that uuidString gives well-formed random identifiers that do not repeat. A helper
 * validates the text layout and the version and variant characters, and a set catches repeats over
 * 5000 draws.
 */
#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

// 8-4-4-4-12 upper-case hexadecimal, version nibble 4, variant 10xx.
bool isUpperCaseVersionFour(const std::string& uuid) {
  // Thirty-two hex digits plus four dashes gives 36.
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  // Position 14 holds the version nibble and position 19 the variant nibble; a variant of 10xx is
  // one of 8, 9, A or B.
  return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos;
}

TEST(Uuid, IsAnUpperCaseVersionFourUuid) {
  for (int i = 0; i < 100; ++i) {
    std::string uuid = uuidString();
    EXPECT_TRUE(isUpperCaseVersionFour(uuid)) << uuid;
  }
}

TEST(Uuid, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert(uuidString()).second);
}

}  // namespace
}  // namespace platform
