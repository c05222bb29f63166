// The module between the core and the script: buffering while nobody
// listens, the event name chosen at emission, settling, numbers and constants.
#include "notifications/module/api_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "notifications/core/events.h"
#include "platform/device/device.h"
#include "platform/device/device_state.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/runtime/script_runtime.h"
#include "platform/uikit/application.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/fresh_process.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;

// A delivered-event body whose notification id is what the script listener records.
Value delivered(const std::string& id) {
  return ChimelyCore::eventBody(ChimelyCore::EventDelivered,
                                Value::dict({{"notification", Value::dict({{"id", id}})}}));
}

// Resets the shared centre and saves the core delegate for restoring later. It opens a device at
// the temporary root with a manual clock and starts each test in the Active state.
class ApiModule : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UNUserNotificationCenter::resetCurrentForTesting();
    coreDelegate_ = ChimelyCoreDelegateHolder::instance()->delegate();
    device_ = platform::device::Device::open(temp_.root());
    ASSERT_TRUE(device_);
    device_->install(std::make_shared<platform::ManualClock>(1767614400));
    setState(platform::UIApplicationState::Active);
  }

  // The script context and the module it made live as long as the process:
  // what a test added to them goes, so the next test finds them as this one
  // did.
  void TearDown() override {
    // Cleans up only when a script runtime already exists, so cleanup never creates one. Removing
    // the subscriptions keeps listeners from leaking into the next test.
    if (platform::runtime::ScriptRuntime::existing()) {
      evaluate("for (const s of globalThis.subscriptions ?? []) s.remove(); 0");
      calm::test::drainMain();
    }
    // Puts back the saved core delegate in case the test's module replaced it.
    ChimelyCoreDelegateHolder::instance()->setDelegate(coreDelegate_);
    setState(platform::UIApplicationState::Inactive);
  }

  static void setState(platform::UIApplicationState state) {
    platform::UIApplication::sharedApplication()->setApplicationState(state);
  }

  static Value evaluate(const std::string& source) {
    // A failed evaluation yields an empty Value, which makes assertions fail instead of throwing.
    return platform::runtime::ScriptRuntime::shared().evaluateValue(source, "test.js").value_or(
        Value());
  }

  // The module as the runtime makes it for a script.
  static std::shared_ptr<ChimelyApiModule> module() {
    return std::dynamic_pointer_cast<ChimelyApiModule>(
        platform::runtime::ScriptRuntime::shared().module("ChimelyApiModule"));
  }

  // A script listener on both names that records "name:id".
  static void listen() {
    // Subscribes to both event names and records each id with "fg:" or "bg:" by the name it
    // arrived under.
    evaluate(R"(
      globalThis.heard = [];
      globalThis.subscriptions = [];
      {
        const emitter = new NativeEventEmitter(NativeModules.ChimelyApiModule);
        for (const name of ['app.chimely.notification-event',
                            'app.chimely.notification-event-background']) {
          subscriptions.push(emitter.addListener(name, (e) => heard.push(
              (name.endsWith('background') ? 'bg:' : 'fg:') + e.detail.notification.id)));
        }
      }
      0)");
  }

  static Value heard() { return evaluate("heard.join(' ')"); }

  std::shared_ptr<ChimelyCoreDelegate> coreDelegate_;
  calm::test::TempDevice temp_;
  std::shared_ptr<platform::device::Device> device_;
};

// Events a and b wait in the holder until the module is created; the module then takes them over
// and empties the holder. Event c is buffered by the module itself. Once listening in Active
// state, all three come out as "fg:", because the name is chosen at emission, not at arrival.
TEST_F(ApiModule, EventsBeforeTheModuleAndBeforeListenersArriveInOrderUnderTheNameOfTheMoment) {
  // The module is made once per process: here it must not exist yet.
  calm::test::inFreshProcess([] {
    setState(platform::UIApplicationState::Background);
    ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(delivered("a"));
    ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(delivered("b"));
    auto m = module();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pendingCoreEventsForTesting(), (platform::Array{delivered("a"), delivered("b")}));
    EXPECT_TRUE(ChimelyCoreDelegateHolder::instance()->pendingEvents().empty());
    m->didReceiveChimelyCoreEvent(delivered("c"));

    setState(platform::UIApplicationState::Active);
    listen();
    ASSERT_TRUE(calm::test::runMainUntil([] { return heard() == Value("fg:a fg:b fg:c"); }))
        << heard();
    EXPECT_TRUE(m->pendingCoreEventsForTesting().empty());
  });
}

// Inactive uses the background name just as Background does; only Active uses the foreground name.
TEST_F(ApiModule, TheNameIsTheBackgroundOneUnlessTheApplicationIsActive) {
  auto m = module();
  listen();
  for (auto [state, id] : {std::pair{platform::UIApplicationState::Inactive, "inactive"},
                           std::pair{platform::UIApplicationState::Background, "background"},
                           std::pair{platform::UIApplicationState::Active, "active"}}) {
    setState(state);
    m->didReceiveChimelyCoreEvent(delivered(id));
    calm::test::drainMain();
  }
  EXPECT_EQ(heard(), Value("bg:inactive bg:background fg:active"));
}

TEST_F(ApiModule, AnEventWhoseEmissionFindsListeningEndedGoesBehindTheBuffer) {
  auto m = module();
  listen();
  ASSERT_TRUE(m->hasListenersForTesting());
  // "first" is emitted while listeners exist, so its emission is queued on the main loop.
  // stopObserving runs before it does, and "second" goes straight into the buffer. When "first" is
  // finally emitted with nobody listening, it is put behind "second".
  m->didReceiveChimelyCoreEvent(delivered("first"));  // its emission is now queued
  m->stopObserving();
  m->didReceiveChimelyCoreEvent(delivered("second"));
  calm::test::drainMain();
  EXPECT_EQ(m->pendingCoreEventsForTesting(),
            (platform::Array{delivered("second"), delivered("first")}));
  EXPECT_EQ(heard(), Value(""));

  // Starting to observe again flushes the buffer in its order: second, then first.
  m->startObserving();
  ASSERT_TRUE(calm::test::runMainUntil([] { return heard() == Value("fg:second fg:first"); }));
}

TEST_F(ApiModule, ADestroyedModuleLosesItsBufferAndTheHolderBuffersAgain) {
  // A module's buffer goes away with the module. After that the holder buffers "kept" itself, and
  // the next module takes it over.
  auto m = ChimelyApiModule::create();
  m->didReceiveChimelyCoreEvent(delivered("lost"));
  m.reset();
  ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(delivered("kept"));
  EXPECT_EQ(ChimelyCoreDelegateHolder::instance()->pendingEvents(),
            platform::Array{delivered("kept")});
  auto next = ChimelyApiModule::create();
  EXPECT_EQ(next->pendingCoreEventsForTesting(), platform::Array{delivered("kept")});
}

TEST(ApiModuleSettling, AnErrorRejectsWithUnknownAndDropsTheResult) {
  int resolves = 0;
  std::vector<std::string> rejects;
  platform::ErrorPtr attached;
  auto resolve = [&](const Value&) { ++resolves; };
  auto reject = [&](const std::string& code, const std::string& message, platform::ErrorPtr e) {
    rejects = {code, message};
    attached = e;
  };
  const auto error = platform::makeError("app.chimely.core", 2, "ChimelyCore: budget");
  // With an error the result is ignored. The promise is rejected with code "unknown", the error's
  // message and the error object itself.
  ChimelyApiModule::resolveOrReject(resolve, reject, error, Value::list({1}));
  EXPECT_EQ(resolves, 0);
  EXPECT_EQ(rejects, (std::vector<std::string>{"unknown", "ChimelyCore: budget"}));
  EXPECT_EQ(attached, error);

  Value result = Value("unset");
  // No error and an empty result resolve with null.
  ChimelyApiModule::resolveOrReject([&](const Value& v) { result = v; }, reject, nullptr, Value());
  EXPECT_TRUE(result.isNull()) << "no result resolves with null";
}

// Below iOS 16 the badge is the device's own: a number its file refuses
// rejects the promise with that file's error, and the badge stays.
TEST_F(ApiModule, BelowIOS16ABadgeTheDeviceCannotStoreRejects) {
  const std::string version = platform::environment::systemVersion();
  ASSERT_TRUE(device_->setSystemVersion("15.0"));
  const auto file = platform::device::DeviceState::file(temp_.root());
  // Forces ENOSPC on writes to the device state file, so storing the badge fails.
  platform::setWriteFailureForTesting(file, ENOSPC);
  evaluate(R"(
    globalThis.badge = undefined;
    NativeModules.ChimelyApiModule.setBadgeCount(3).then(
        () => { globalThis.badge = 'resolved'; },
        (e) => { globalThis.badge = 'rejected: ' + e.message; });
    0)");
  const bool settled = calm::test::runMainUntil(
      [] { return evaluate("typeof globalThis.badge === 'string'") == Value(true); });
  // The write failure and system version are restored before the assertions, so a failing
  // assertion cannot leave them set.
  platform::setWriteFailureForTesting(file, 0);
  platform::environment::setSystemVersion(version);
  ASSERT_TRUE(settled);
  const std::string said = evaluate("globalThis.badge").string();
  EXPECT_TRUE(said.starts_with("rejected: ")) << said;
  // The rejection message names the refused file and the system's text for ENOSPC. The application
  // badge stays at 0.
  EXPECT_NE(said.find(file.string()), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_EQ(platform::UIApplication::sharedApplication()->applicationIconBadgeNumber(), 0);
}

TEST(ApiModuleNumbers, IntegersAreTruncatedTowardZeroAndClamped) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Truncation is toward zero: 2.9 gives 2 and -1.5 gives -1. NaN, -0.0 and null give 0. ±1e300
  // and infinity clamp to the int64 limits.
  const std::vector<std::pair<Value, std::int64_t>> cases = {
      {Value(2.9), 2},        {Value(-1.5), -1},      {Value(std::nan("")), 0},
      {Value(1e300), kMax},   {Value(-1e300), kMin},  {Value(HUGE_VAL), kMax},
      {Value(-0.0), 0},       {Value(3.7), 3},        {Value::null(), 0},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(ChimelyApiModule::truncatedInteger(given), expected) << given;
  }
}

TEST(ApiModuleConstants, TheSameConstantsObjectAtEveryCall) {
  // The same address on each call shows a single stored constants object.
  EXPECT_EQ(&ChimelyApiModule::constants(), &ChimelyApiModule::constants());
  EXPECT_EQ(ChimelyApiModule::constants(), Value::dict({{"ANDROID_API_LEVEL", 0}}));
  // The value is stored as an integer, not a double.
  EXPECT_TRUE(ChimelyApiModule::constants()["ANDROID_API_LEVEL"].isInteger());
}

}  // namespace
