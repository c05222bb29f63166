/*
 * Tests CloudApp::configure, which reads CloudServices-Info.json from the app bundle inside a
 * temporary device. A missing file, text that is not JSON, truncated JSON, and a missing or empty
 * PROJECT_ID or APP_ID each leave the app unconfigured with exactly one log line naming the
 * reason. A file with both identifiers configures the default app and logs its project.
 */
#include "platform/cloud/cloud_app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/log.h"
#include "tests/support/temp_device.h"

namespace platform::cloud {
namespace {

class CloudAppSettings : public ::testing::Test {
 protected:
  // Configuration is process-wide state, so it is reset both before and after each test.
  void SetUp() override { CloudApp::resetForTesting(); }
  void TearDown() override { CloudApp::resetForTesting(); }

  calm::test::TempDevice device_;
};

TEST_F(CloudAppSettings, EachReasonToStayUnconfiguredIsItsOwn) {
  // Each case pairs a file's contents with the start of the one line it must log; with no
  // contents, no file is written.
  const struct {
    const char* name;
    std::optional<std::string> file;
    const char* logged;
  } cases[] = {
      {"no file", std::nullopt,
       "CloudApp: no CloudServices-Info.json in the main bundle; the cloud services stay "
       "unconfigured"},
      {"not JSON", "PROJECT_ID = calm\n", "CloudApp: CloudServices-Info.json is not JSON ("},
      {"cut short", R"({"PROJECT_ID": "calm", "APP_ID": )",
       "CloudApp: CloudServices-Info.json is not JSON ("},
      {"no identifiers", R"({"PROJECT": "calm"})",
       "CloudApp: CloudServices-Info.json lacks PROJECT_ID or APP_ID; the cloud services stay "
       "unconfigured"},
      {"an empty one", R"({"PROJECT_ID": "calm", "APP_ID": ""})",
       "CloudApp: CloudServices-Info.json lacks PROJECT_ID or APP_ID"},
  };
  for (const auto& c : cases) {
    // Reset for each case, since configure on an app that is already set up would not show this
    // case's reason.
    CloudApp::resetForTesting();
    // Removes the file a previous case wrote, so the "no file" case really has none.
    std::filesystem::remove(device_.path("Calmtidebell.app/CloudServices-Info.json"));
    if (c.file) device_.writeFile("Calmtidebell.app/CloudServices-Info.json", *c.file);
    LogCapture log;
    CloudApp::configure();
    EXPECT_FALSE(CloudApp::isConfigured()) << c.name;
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    // Only the start of the line is compared, because the not-JSON message continues with the
    // parser's detail after the "(".
    EXPECT_TRUE(log.lines()[0].starts_with(c.logged)) << c.name << ": " << log.lines()[0];
  }
}

TEST_F(CloudAppSettings, GoodSettingsMakeTheDefaultApp) {
  device_.writeFile("Calmtidebell.app/CloudServices-Info.json",
                    R"({"PROJECT_ID": "calm-test", "APP_ID": "1:2:ios:3"})");
  LogCapture log;
  CloudApp::configure();
  ASSERT_TRUE(CloudApp::isConfigured());
  EXPECT_EQ(CloudApp::defaultOptions()->projectId, "calm-test");
  EXPECT_EQ(CloudApp::defaultOptions()->appId, "1:2:ios:3");
  // The log's first line is printed if the check fails.
  EXPECT_TRUE(log.contains("CloudApp: configured for project calm-test")) << log.lines()[0];
}

}  // namespace
}  // namespace platform::cloud
