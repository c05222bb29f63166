// The host's launch on a simulated device: the start-up sequence, its
// failures swallowed, the script bundle's location and the dropped token.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "app/react_native_delegate.h"
#include "platform/avfaudio/audio_session.h"
#include "platform/cloud/cloud_app.h"
#include "platform/device/device.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;
namespace fs = std::filesystem;

// Prints the initial properties the script application was run with.
constexpr const char* kEchoBundle = R"js(
AppRegistry.registerComponent('Calmtidebell', () => (props) => {
  console.log('props ' + JSON.stringify(props));
  return null;
});
)js";

// The host as the platform sees it, counting the registrations that reached
// it: the application object keeps its own registered flag for the life of
// the process, so only the token's arrival tells of this test's registration.
class CountingAppDelegate : public AppDelegate {
 public:
  // Counts the registration, then hands it to the base class, so the host's own handling of the
  // token still runs.
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication& application,
                                                        const platform::Bytes& token) override {
    ++registrations;
    AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(application, token);
  }
  int registrations = 0;
};

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notification centre is reset first, so the check that the host sets no centre delegate
    // sees only this launch's state.
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    resetProcessWideServices();
    device_ = platform::device::Device::open(temp_.root());
    ASSERT_TRUE(device_);
    // A manual clock with a fixed start is installed, so time on the device does not move by
    // itself during a test.
    device_->install(std::make_shared<platform::ManualClock>(1767614400));
  }
  void TearDown() override {
    // The main queue is drained before the services are reset, so work queued by the launch cannot
    // run against the next test's fresh state.
    calm::test::drainMain();
    resetProcessWideServices();
  }

  // The audio session and the cloud services live as long as the process;
  // each test starts them as a fresh launch finds them.
  static void resetProcessWideServices() {
    auto session = platform::AVAudioSession::sharedInstance();
    session->setRefusesCategoryForTesting(false);
    // The category is put back to solo ambient, so a Playback category can only come from this
    // launch. Refusals switched on by a test are turned off again.
    session->setCategory(platform::AVAudioSessionCategorySoloAmbient, nullptr);
    platform::cloud::CloudApp::resetForTesting();
  }

  void installBundle(const std::string& script) {
    // Writes the script and the cloud configuration inside Calmtidebell.app under the device root.
    // The test without a bundle skips this call.
    temp_.writeFile("Calmtidebell.app/main.jsbundle", script);
    temp_.writeFile("Calmtidebell.app/CloudServices-Info.json",
                    R"({"PROJECT_ID": "calm-test", "APP_ID": "1:2:ios:3"})");
  }

  // Launches the host as the platform does and waits for the registration's
  // token to have been handed over.
  std::shared_ptr<CountingAppDelegate> launch(const Value& options = Value()) {
    // A fresh delegate is made for each launch, so registrations starts at zero even though the
    // shared application persists.
    auto delegate = std::make_shared<CountingAppDelegate>();
    auto application = platform::UIApplication::sharedApplication();
    application->setDelegate(delegate);
    // The launch's answer is kept in answer_. The drain that follows runs the queued work,
    // including the hand-over of the device token to the delegate.
    answer_ = delegate->didFinishLaunchingWithOptions(*application, options);
    calm::test::drainMain();
    return delegate;
  }

  calm::test::TempDevice temp_;
  std::shared_ptr<platform::device::Device> device_;
  bool answer_ = false;
};

TEST_F(Host, StartsNothingBeforeLaunch) {
  // A delegate that has not launched has no window, no script delegate and no factory.
  AppDelegate delegate;
  EXPECT_FALSE(delegate.window());
  EXPECT_FALSE(delegate.reactNativeDelegate());
  EXPECT_FALSE(delegate.reactNativeFactory());
}

TEST_F(Host, LaunchRunsTheWholeStartUpAndAnswersYes) {
  installBundle(kEchoBundle);
  platform::LogCapture log;
  auto delegate = launch();

  EXPECT_TRUE(answer_);
  ASSERT_TRUE(delegate->window());
  // The window must cover the main screen's full size.
  const auto bounds = platform::UIScreen::mainScreen().bounds();
  EXPECT_EQ(delegate->window()->frame().size.width, bounds.size.width);
  EXPECT_EQ(delegate->window()->frame().size.height, bounds.size.height);
  EXPECT_TRUE(delegate->window()->isKeyWindow());
  EXPECT_FALSE(delegate->window()->isHidden());
  ASSERT_TRUE(delegate->reactNativeDelegate());
  ASSERT_TRUE(delegate->reactNativeFactory());
  // The factory must use the very script delegate object the host holds, not a copy.
  EXPECT_EQ(delegate->reactNativeFactory()->delegate(), delegate->reactNativeDelegate());
  const auto provider = delegate->reactNativeDelegate()->dependencyProvider();
  ASSERT_TRUE(provider);
  EXPECT_NE(
      std::find(provider->moduleNames().begin(), provider->moduleNames().end(), "ChimelyApiModule"),
      provider->moduleNames().end());

  // Launching with no options gives the script empty properties, which it logs exactly once as
  // "props {}".
  EXPECT_EQ(log.countContaining("props {}"), 1u)
      << "no options reach the script as empty properties";
  EXPECT_TRUE(platform::cloud::CloudApp::isConfigured());
  EXPECT_EQ(platform::AVAudioSession::sharedInstance()->category(),
            platform::AVAudioSessionCategoryPlayback);
  EXPECT_EQ(delegate->registrations, 1) << "registered for remote notifications";
  EXPECT_FALSE(platform::UNUserNotificationCenter::currentNotificationCenter()->delegate())
      << "the host sets no centre delegate of its own";
}

TEST_F(Host, LaunchOptionsReachTheScriptApplication) {
  installBundle(kEchoBundle);
  platform::LogCapture log;
  launch(Value::dict({{platform::kLaunchOptionsURLKey, "calmtidebell://sit"},
                      {platform::kLaunchOptionsRemoteNotificationKey,
                       Value::dict({{"aps", Value::dict({{"alert", "Hi"}})}})}}));
  // The JSON keeps the order in which the options were given: the URL key first, then the remote
  // notification.
  EXPECT_EQ(
      log.countContaining(
          "props {\"UIApplicationLaunchOptionsURLKey\":\"calmtidebell://sit\","
          "\"UIApplicationLaunchOptionsRemoteNotificationKey\":{\"aps\":{\"alert\":\"Hi\"}}}"),
      1u);
}

TEST_F(Host, LaunchOptionsBridgeEntriesInOrderAndNoneStaysNone) {
  // Having no options gives no bridged list, and a missing list maps back to nil. Neither becomes
  // an empty dictionary.
  EXPECT_FALSE(AppDelegate::bridgeLaunchOptions(Value()));
  EXPECT_TRUE(AppDelegate::anyHashableLaunchOptions(std::nullopt).isNil());
  // The key "b" is given before "a", so bridging is seen to keep the given order rather than sort
  // it. Mapping back must then reproduce the original value.
  const Value given = Value::dict({{"b", 1}, {"a", Value::list({2})}});
  const auto bridged = AppDelegate::bridgeLaunchOptions(given);
  ASSERT_TRUE(bridged);
  ASSERT_EQ(bridged->size(), 2u);
  EXPECT_EQ((*bridged)[0].first, "b");
  EXPECT_EQ(AppDelegate::anyHashableLaunchOptions(bridged), given);
}

TEST_F(Host, ARefusedAudioSessionChangesNothingElse) {
  installBundle(kEchoBundle);
  // The session refuses the category change. The launch must still answer yes, configure the cloud
  // services, register for notifications and log nothing about the refusal.
  platform::AVAudioSession::sharedInstance()->setRefusesCategoryForTesting(true);
  platform::LogCapture log;
  auto delegate = launch();
  EXPECT_TRUE(answer_);
  EXPECT_NE(platform::AVAudioSession::sharedInstance()->category(),
            platform::AVAudioSessionCategoryPlayback);
  EXPECT_TRUE(platform::cloud::CloudApp::isConfigured()) << "the cloud services come before";
  EXPECT_EQ(delegate->registrations, 1) << "registered for remote notifications";
  EXPECT_EQ(log.countContaining("AVAudioSession"), 0u) << "the refusal is not logged";
}

TEST_F(Host, WithoutTheBundleThereIsNoScriptURLAndLaunchStillAnswersYes) {
  ReactNativeDelegate delegate;
  // Without a bundle, bundleURL and sourceURLForBridge both give nothing, yet the launch below
  // still answers yes.
  EXPECT_FALSE(delegate.bundleURL());
  EXPECT_FALSE(delegate.sourceURLForBridge(nullptr));

  auto launched = launch();
  EXPECT_TRUE(answer_);
  EXPECT_EQ(launched->registrations, 1) << "registered for remote notifications";
}

TEST_F(Host, TheScriptURLIsTheBundleResourceAndFollowsAnOverride) {
  installBundle(kEchoBundle);
  const auto url = ReactNativeDelegate().sourceURLForBridge(nullptr);
  ASSERT_TRUE(url);
  // By default the script URL is main.jsbundle inside the app directory under the device root.
  EXPECT_EQ(url->path(), (temp_.root() / "Calmtidebell.app/main.jsbundle").string());

  // Overriding only bundleURL changes what sourceURLForBridge returns, so the latter goes through
  // the virtual bundleURL.
  struct Elsewhere : ReactNativeDelegate {
    std::optional<platform::Url> bundleURL() const override {
      return platform::Url::fileURL("/elsewhere.jsbundle");
    }
  };
  const auto overridden = Elsewhere().sourceURLForBridge(nullptr);
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->path(), "/elsewhere.jsbundle");
}

// Writes each byte as two digits from the given alphabet, high nibble first. For example, byte
// 0x3c becomes "3c" with the lower-case digits.
std::string hex(const platform::Bytes& bytes, const char* digits) {
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST_F(Host, TheDeviceTokenLeavesNoTrace) {
  installBundle(kEchoBundle);
  // The token is taken from the device before launch and searched for in three forms: the raw
  // bytes, lower-case hex and upper-case hex.
  const platform::Bytes token = device_->deviceToken();
  ASSERT_FALSE(token.empty());
  const std::string raw(token.begin(), token.end());
  const std::string lower = hex(token, "0123456789abcdef");
  const std::string upper = hex(token, "0123456789ABCDEF");

  platform::LogCapture log;
  auto delegate = launch();
  ASSERT_EQ(delegate->registrations, 1) << "the token reached the host";
  // A second drain lets any work queued while the token was handled run before the logs and files
  // are checked.
  calm::test::drainMain();

  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(lower), std::string::npos) << line;
    EXPECT_EQ(line.find(upper), std::string::npos) << line;
  }
  // The system keeps the device's own token in its state; the application's
  // files (its bundle, its defaults, its caches) must not.
  for (const auto& entry : fs::recursive_directory_iterator(temp_.root())) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().parent_path() == temp_.root() / "system") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)), {});
    for (const std::string* form : {&raw, &lower, &upper}) {
      EXPECT_EQ(contents.find(*form), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
