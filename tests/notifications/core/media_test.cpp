/*
 * Tests that getURLFromString turns absolute paths and top-level main-bundle file names into file
 * URLs without touching the network. It yields nothing for non-strings, nested or parent names,
 * missing files and upper- or mixed-case web schemes. It also checks that generateCachedFileName
 * returns a fresh UUID-form name whatever length it is given.
 */
#include "notifications/core/media.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/notifications/core/media_fixture.h"

namespace {

using platform::Value;

class MediumString : public calm::test::MediaTest {};

TEST_F(MediumString, PathsAndBundleNamesResolveWithoutDownloading) {
  const std::filesystem::path sound = bundleFile("sound.caf", "caf");
  const std::filesystem::path logo = bundleFile("logo.png", calm::test::pngBody());
  device.writeFile("secret.txt", "outside the bundle");
  device.writeFile("Calmtidebell.app/sub/inner.png", "nested");

  // A file name must match the bundle file exactly: "sound" without its extension resolves to
  // nothing even though "sound.caf" exists.
  const struct {
    Value string;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      // An absolute path is a file URL whether or not the file is there.
      {"/no/such/file.png", "/no/such/file.png"},
      {"/", "/"},
      {"sound.caf", sound},
      {"logo.png", logo},
      {"sound", std::nullopt},
      {"missing.caf", std::nullopt},
      // Names never leave the bundle's top level.
      {"../secret.txt", std::nullopt},
      {"sub/inner.png", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      // The web schemes are matched exactly, in lower case.
      {"HTTP://127.0.0.1/logo.png", std::nullopt},
      {"Https://127.0.0.1/logo.png", std::nullopt},
      {"ftp://127.0.0.1/logo.png", std::nullopt},
      // Not a string: nothing to resolve.
      {Value(5), std::nullopt},
      {Value::null(), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<platform::Url> url = ChimelyCoreUtil::getURLFromString(c.string);
    // Streaming the case's Value names the failing input.
    ASSERT_EQ(url.has_value(), c.expected.has_value()) << c.string;
    if (url) {
      EXPECT_TRUE(url->isFileURL()) << c.string;
      EXPECT_EQ(url->filePath(), *c.expected) << c.string;
    }
  }
  // No case reached the loopback server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CachedFileName, IsANewUuidWhateverTheLength) {
  const std::string first = ChimelyCoreUtil::generateCachedFileName(15);
  EXPECT_TRUE(calm::test::isUuidString(first)) << first;
  EXPECT_NE(ChimelyCoreUtil::generateCachedFileName(15), first);
  // A length of zero still gives the full 36-character form.
  EXPECT_EQ(ChimelyCoreUtil::generateCachedFileName(0).size(), 36u);
}

}  // namespace
