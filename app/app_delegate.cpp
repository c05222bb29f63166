/*
 * Launches the script application: converts the platform's launch options into typed entries and
 * back into a dictionary for the runtime, builds the factory delegate and factory and keeps both,
 * opens a screen-sized window and starts the script in it, then configures cloud services, the
 * audio category and remote-notification registration.
 */
#include "app/app_delegate.h"

#include "platform/avfaudio/audio_session.h"
#include "platform/cloud/cloud_app.h"
#include "platform/uikit/screen.h"
#include "platform/usernotifications/user_notification_center.h"

namespace {

// Constructed at static initialisation, so the class is registered under kRuntimeClassName before
// main passes that name to UIApplicationMain.
const platform::ClassRegistration kRegistration(
    platform::RuntimeClass::of<AppDelegate>(AppDelegate::kRuntimeClassName));

}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(platform::UIApplication& application,
                                                const platform::Value& launchOptions) {
  // A value that is not a dictionary gives nullopt, which later reaches the runtime as an empty
  // Value rather than an empty dictionary.
  const std::optional<LaunchOptions> options = bridgeLaunchOptions(launchOptions);

  auto delegate = std::make_shared<ReactNativeDelegate>();
  auto factory = std::make_shared<platform::runtime::ReactNativeFactory>(delegate);
  delegate->setDependencyProvider(std::make_shared<platform::runtime::AppDependencyProvider>());
  setReactNativeDelegate(delegate);
  setReactNativeFactory(factory);

  // Set before the factory starts, because the factory receives window(), which would otherwise
  // still be null.
  setWindow(std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds()));
  factory->startReactNativeWithModuleName(kScriptApplicationName, window(),
                                          anyHashableLaunchOptions(options));

  platform::cloud::CloudApp::configure();

  // A refusal changes nothing for the launch: the error is dropped unlogged.
  platform::ErrorPtr audioError;
  platform::AVAudioSession::sharedInstance()->setCategory(platform::AVAudioSessionCategoryPlayback,
                                                          &audioError);

  // Obtained and released: the notification module installs its own delegate.
  (void)platform::UNUserNotificationCenter::currentNotificationCenter();

  // The launch answers true whether or not this registration succeeds.
  application.registerForRemoteNotifications();
  return true;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication&,
                                                                   const platform::Bytes&) {}

std::optional<AppDelegate::LaunchOptions> AppDelegate::bridgeLaunchOptions(
    const platform::Value& launchOptions) {
  if (!launchOptions.isDictionary()) return std::nullopt;
  LaunchOptions options;
  for (const auto& [key, value] : launchOptions.dictionary()) {
    // Example: {"a": 1, 2: 3} gives the single entry ("a", 1); surviving entries keep the
    // dictionary's iteration order.
    if (key.isString()) options.emplace_back(key.string(), value);
  }
  return options;
}

platform::Value AppDelegate::anyHashableLaunchOptions(const std::optional<LaunchOptions>& options) {
  // nullopt and an empty list stay distinct: the first gives an empty Value, the second an empty
  // dictionary.
  if (!options) return platform::Value();
  platform::Value dictionary = platform::Value::dict();
  for (const auto& [key, value] : *options) dictionary.set(platform::Value(key), value);
  return dictionary;
}
