/*
 * Checks how Bundle resolves its main bundle directory and resources on a temporary device: the
 * app directory and its identifier, an app-extension directory set through the environment,
 * exact-name lookup of regular files in the bundle or a given subdirectory, and refusal of any
 * name, extension or subdirectory that could reach outside the bundle or alias another path.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/foundation/environment.h"
#include "tests/support/temp_device.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using calm::test::TempDevice;

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.writeFile("Calmtidebell.app/chime.wav", "RIFF");
    device.writeFile("Calmtidebell.app/LICENSE", "text");
    device.writeFile("Calmtidebell.app/sounds/bell.caf", "caf");
    device.writeFile("Calmtidebell.app/sounds/deep/gong.caf", "caf");
    // A file beside the app directory, which the escape cases below try and must fail to reach.
    device.writeFile("secret.txt", "outside the bundle");
  }

  TempDevice device;
};

TEST_F(BundleTest, MainBundleIsTheAppDirectoryOfTheDevice) {
  Bundle bundle = Bundle::main();
  EXPECT_EQ(bundle.bundlePath(), device.path("Calmtidebell.app"));
  EXPECT_EQ(bundle.bundleIdentifier(), "app.calmtidebell");
  EXPECT_EQ(bundle.bundleURL().filePath(), device.path("Calmtidebell.app"));

  // A second device is created after the first call and main() is expected to answer its app
  // directory, so the main bundle is looked up at each call rather than kept.
  TempDevice other;
  EXPECT_EQ(Bundle::main().bundlePath(), other.path("Calmtidebell.app"));
}

TEST_F(BundleTest, AnAppExtensionsMainBundleEndsInAppex) {
  EXPECT_FALSE(isRunningInAppExtension());
  // Only a lowercase .appex suffix marks an extension; a different case or a later .app suffix
  // does not.
  for (const auto& [directory, inExtension] :
       {std::pair<const char*, bool>{"Calmtidebell.app/PlugIns/Service.appex", true},
        {"Service.APPEX", false},
        {"Service.appex.app", false}}) {
    SCOPED_TRACE(directory);
    environment::setMainBundleDirectory(directory);
    EXPECT_EQ(Bundle::main().bundlePath(), device.path(directory));
    EXPECT_EQ(isRunningInAppExtension(), inExtension);
  }
  // An empty directory restores the device's default app directory.
  environment::setMainBundleDirectory({});
  EXPECT_EQ(Bundle::main().bundlePath(), device.path("Calmtidebell.app"));
  EXPECT_FALSE(isRunningInAppExtension());
}

TEST_F(BundleTest, FindsRegularFilesByExactName) {
  Bundle bundle = Bundle::main();
  EXPECT_EQ(bundle.pathForResource("chime", "wav"), device.path("Calmtidebell.app/chime.wav"));
  EXPECT_EQ(bundle.pathForResource("chime.wav", ""), device.path("Calmtidebell.app/chime.wav"));
  EXPECT_EQ(bundle.pathForResource("LICENSE", ""), device.path("Calmtidebell.app/LICENSE"));
  EXPECT_EQ(bundle.pathForResource("bell", "caf", "sounds"),
            device.path("Calmtidebell.app/sounds/bell.caf"));
  EXPECT_EQ(bundle.pathForResource("gong", "caf", "sounds/deep"),
            device.path("Calmtidebell.app/sounds/deep/gong.caf"));

  auto url = bundle.urlForResource("chime", "wav");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->filePath(), device.path("Calmtidebell.app/chime.wav"));

  // Matching is case-sensitive, an empty extension means the name alone so chime without .wav
  // finds nothing, lookup does not descend into subdirectories, and a directory is not a resource.
  EXPECT_FALSE(bundle.pathForResource("Chime", "wav"));
  EXPECT_FALSE(bundle.pathForResource("chime", "WAV"));
  EXPECT_FALSE(bundle.pathForResource("chime", ""));
  EXPECT_FALSE(bundle.pathForResource("bell", "caf"));
  EXPECT_FALSE(bundle.pathForResource("sounds", ""));
  EXPECT_FALSE(bundle.urlForResource("missing", "wav"));
}

TEST_F(BundleTest, NamesThatCouldLeaveTheBundleFindNothing) {
  struct Case {
    std::string name, extension, subdirectory;
  };
  // Covers parent and current directory names, empty names, separators of either kind inside the
  // name or extension, strings with an embedded NUL (the length argument keeps the characters
  // after it), and subdirectories that are absolute, have doubled slashes or are not in plain form
  // even when they lead back inside.
  const Case cases[] = {
      {"../secret", "txt", ""},
      {"..", "", ""},
      {".", "", ""},
      {"", "wav", ""},
      {"", "", ""},
      {"sounds/bell", "caf", ""},
      {"sounds\\bell", "caf", ""},
      {"..\\secret", "txt", ""},
      {std::string("chime\0.txt", 10), "wav", ""},
      {"chime", std::string("wav\0", 4), ""},
      {"chime", "wav/..", ""},
      {"secret", "txt", ".."},
      {"bell", "caf", "/sounds"},
      {"bell", "caf", "sounds//"},
      {"gong", "caf", "sounds/../sounds/deep"},
      {"gong", "caf", "sounds/./deep"},
      {"gong", "caf", "sounds\\deep"},
  };
  Bundle bundle = Bundle::main();
  for (const auto& c : cases) {
    SCOPED_TRACE("name '" + c.name + "' extension '" + c.extension + "' in '" + c.subdirectory +
                 "'");
    EXPECT_FALSE(bundle.pathForResource(c.name, c.extension, c.subdirectory));
    EXPECT_FALSE(bundle.urlForResource(c.name, c.extension, c.subdirectory));
  }
}

}  // namespace
}  // namespace platform
