/*
 * Tests how ChimelyCore turns a permissions dictionary into authorization options, asks the
 * notification centre of a temporary device for them, and reports the result as a settings
 * dictionary. That dictionary holds a top-level authorizationStatus and an "ios" sub-dictionary.
 * The Permission fixture takes the current centre in SetUp. TearDown clears any write failure
 * injected on the device settings file, drops its reference to the centre and resets the shared
 * instance, so a test cannot leave state for the next. request and settings wait on an
 * AnswerRecorder, which turns each asynchronous callback into a returned value.
 */
#include "notifications/core/permission.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "notifications/observers/center_delegate.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/un_error.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/notifications/core/answer_recorder.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::UNAuthorizationAnswer;
using platform::UNAuthorizationStatus;
using platform::UNNotificationSetting;
using platform::Value;

class Permission : public ::testing::Test {
 protected:
  // The shared centre is fetched only once device_ has been built, because members are constructed
  // before SetUp runs.
  void SetUp() override {
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
  }
  void TearDown() override {
    // Passing 0 removes the failure that a test may have injected, so it does not reach the next
    // test's device.
    platform::setWriteFailureForTesting(settingsFile(), 0);
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }

  // Blocks until requestPermission calls back, then returns the error and the settings value it
  // passed, in that order.
  std::tuple<platform::ErrorPtr, Value> request(const Value& permissions) {
    AnswerRecorder<platform::ErrorPtr, Value> answer;
    ChimelyCore::requestPermission(permissions, answer.callback());
    return answer.wait();
  }
  // Static because it needs no fixture state. A non-null error fails the calling test but still
  // returns the value, which may then be nil.
  static Value settings() {
    AnswerRecorder<platform::ErrorPtr, Value> answer;
    ChimelyCore::getNotificationSettings(answer.callback());
    auto [error, result] = answer.wait();
    EXPECT_EQ(error, nullptr);
    return result;
  }

  // The file where the device records the user's answer. Injecting a write failure here makes
  // recording that answer fail.
  std::filesystem::path settingsFile() const {
    return platform::deviceNotificationSettingsFile(device_.root());
  }

  // These tests are about asking: the application has not asked yet.
  TempDevice device_{TempDevice::Permission::NotAsked};
  // Declared after device_, so it is destroyed before the temporary device it reads from.
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
};

TEST(PermissionOptions, OnlyTrueOrOneCounts) {
  // Going by the table, only true or a number equal to one counts: "yes", 2, false and 0 add
  // nothing, and 1.0 does count, so carPlay alone gives 8. alert and sound together give 6, and
  // all seven keys give 127. Keys are case-sensitive, so "Alert" and a null "alert" give 0, as
  // does a nil Value.
  const struct {
    Value permissions;
    platform::UNAuthorizationOptions options;
  } cases[] = {
      {Value::dict({{"alert", true}, {"sound", 1}}), 6},
      {Value::dict({{"alert", "yes"}}), 0},
      {Value::dict({{"badge", 2}, {"sound", false}, {"carPlay", 1.0}, {"criticalAlert", 0}}), 8},
      {Value::dict({{"inAppNotificationSettings", true}, {"provisional", true}}), 96},
      {Value::dict({{"alert", true},
                    {"badge", true},
                    {"sound", true},
                    {"inAppNotificationSettings", true},
                    {"provisional", true},
                    {"carPlay", true},
                    {"criticalAlert", true}}),
       127},
      {Value::dict({{"Alert", true}, {"alert", Value::null()}}), 0},
      {Value(), 0},
  };
  for (const auto& c : cases) {
    // Labels each failure with the dictionary it came from, because the cases share a single loop.
    SCOPED_TRACE(c.permissions.description());
    EXPECT_EQ(ChimelyCore::authorizationOptions(c.permissions), c.options);
  }
}

TEST_F(Permission, GrantedRequestAsksForTheCountedOptionsAndAnswersSettings) {
  // A different delegate is installed first, so the check below shows that a request replaces it
  // with ChimelyCore's own.
  auto other = std::make_shared<platform::UNUserNotificationCenterDelegate>();
  center_->setDelegate(other);

  // badge is "yes", which does not count, so only alert and sound are asked for.
  auto [error, result] = request(Value::dict({{"alert", true}, {"sound", 1}, {"badge", "yes"}}));

  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(center_->delegate(), ChimelyCoreUNUserNotificationCenter::instance());
  EXPECT_EQ(result["authorizationStatus"], Value(1));
  // The device enables exactly the options asked for.
  EXPECT_EQ(result["ios"]["alert"], Value(1));
  EXPECT_EQ(result["ios"]["sound"], Value(1));
  // The badge option was not requested, so the device reports it as disabled (0) and not as
  // undetermined (-1).
  EXPECT_EQ(result["ios"]["badge"], Value(0));
  EXPECT_EQ(result["ios"]["authorizationStatus"], Value(1));
}

TEST_F(Permission, EveryAnswerBecomesTheStatusAtBothPlaces) {
  const struct {
    UNAuthorizationAnswer answer;
    std::int64_t status;
  } cases[] = {
      {UNAuthorizationAnswer::Granted, 1},
      {UNAuthorizationAnswer::Denied, 0},
      {UNAuthorizationAnswer::Provisional, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::authorizationAnswerName(c.answer));
    // Sets the answer the device gives to the next authorization request. The loop asks again
    // after each new answer.
    ASSERT_TRUE(platform::setDeviceAuthorizationAnswer(c.answer));
    auto [error, result] = request(Value::dict({{"alert", true}}));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(result["authorizationStatus"], Value(c.status));
    EXPECT_EQ(result["ios"]["authorizationStatus"], Value(c.status));
    // A separate settings read after the request must equal the value the request answered with.
    EXPECT_EQ(settings(), result);
  }
}

TEST_F(Permission, FailedRequestPassesTheCentreErrorWithoutSettingsOrLog) {
  // The Error answer makes the centre fail the request. The log capture then shows that the
  // failure is passed to the caller without any "ChimelyCore: " log line.
  ASSERT_TRUE(platform::setDeviceAuthorizationAnswer(UNAuthorizationAnswer::Error));
  platform::LogCapture log;

  auto [error, result] = request(Value::dict({{"alert", true}}));

  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::UNErrorDomain);
  EXPECT_EQ(error->code(), platform::UNErrorCodeNotificationsNotAllowed);
  // When the request fails, no settings are passed with the error.
  EXPECT_TRUE(result.isNil());
  EXPECT_EQ(log.countContaining("ChimelyCore: "), 0u);
}

// The answer the user gave could not be recorded: the request failed, with
// the settings file's error, and the application has still not asked.
TEST_F(Permission, AnAnswerThatCannotBeRecordedRejectsWithTheFilesError) {
  // EIO on the settings file makes recording the user's answer fail after the centre has answered.
  platform::setWriteFailureForTesting(settingsFile(), EIO);

  auto [error, result] = request(Value::dict({{"alert", true}}));

  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::file_error::kDomain);
  // The message names the settings file, so a caller can tell which write failed.
  EXPECT_NE(error->localizedDescription().find(settingsFile().string()), std::string::npos)
      << error->localizedDescription();
  EXPECT_TRUE(result.isNil());
  // -1 is NotDetermined: the failed recording leaves the device as one that has not been asked.
  EXPECT_EQ(settings()["authorizationStatus"], Value(-1));
}

TEST_F(Permission, SettingsBeforeAnyRequestAreNotDetermined) {
  const Value result = settings();
  EXPECT_EQ(result["authorizationStatus"], Value(-1));
  // Before any request, each per-option setting and the nested status read -1.
  for (const char* key : {"alert", "badge", "sound", "carPlay", "lockScreen", "notificationCenter",
                          "announcement", "criticalAlert", "authorizationStatus"}) {
    EXPECT_EQ(result["ios"][key], Value(-1)) << key;
  }
  // showPreviews and inAppNotificationSettings do not follow that rule: they read 1 and 0.
  EXPECT_EQ(result["ios"]["showPreviews"], Value(1));
  EXPECT_EQ(result["ios"]["inAppNotificationSettings"], Value(0));
  // The nine keys checked in the loop plus these two make the 11 entries of "ios". The top level
  // holds "ios" and authorizationStatus.
  EXPECT_EQ(result["ios"].count(), 11u);
  EXPECT_EQ(result.count(), 2u);
}

TEST(SettingsDictionary, MapsEveryCentreValue) {
  platform::UNNotificationSettings s;
  // Ephemeral maps to -1, as NotDetermined does. The loop below shows that only Denied, Authorized
  // and Provisional get their own numbers.
  s.authorizationStatus = UNAuthorizationStatus::Ephemeral;
  s.alertSetting = UNNotificationSetting::Enabled;
  s.badgeSetting = UNNotificationSetting::Disabled;
  // NotSupported maps to -1, the same number as a value the conversion does not know.
  s.soundSetting = UNNotificationSetting::NotSupported;
  s.carPlaySetting = UNNotificationSetting::Enabled;
  s.lockScreenSetting = UNNotificationSetting::Disabled;
  s.notificationCenterSetting = UNNotificationSetting::Enabled;
  s.announcementSetting = UNNotificationSetting::Disabled;
  // An out-of-range setting, here 7, is not rejected: it maps to -1, like NotSupported.
  s.criticalAlertSetting = static_cast<UNNotificationSetting>(7);
  s.showPreviewsSetting = platform::UNShowPreviewsSetting::WhenAuthenticated;
  s.providesAppNotificationSettings = true;
  EXPECT_EQ(ChimelyCore::settingsDictionary(s),
            Value::dict({{"authorizationStatus", -1},
                         {"ios", Value::dict({{"alert", 1},
                                              {"badge", 0},
                                              {"sound", -1},
                                              {"carPlay", 1},
                                              {"lockScreen", 0},
                                              {"notificationCenter", 1},
                                              {"announcement", 0},
                                              {"criticalAlert", -1},
                                              {"showPreviews", 2},
                                              {"inAppNotificationSettings", 1},
                                              {"authorizationStatus", -1}})}}));

  // Always is 1, WhenAuthenticated 2 and Never 0. A value outside the enum, here 9, falls back to
  // -1.
  const struct {
    platform::UNShowPreviewsSetting setting;
    std::int64_t number;
  } previews[] = {
      {platform::UNShowPreviewsSetting::Always, 1},
      {platform::UNShowPreviewsSetting::WhenAuthenticated, 2},
      {platform::UNShowPreviewsSetting::Never, 0},
      {static_cast<platform::UNShowPreviewsSetting>(9), -1},
  };
  for (const auto& p : previews) {
    // Only showPreviewsSetting changes, so each check isolates that one mapping while the other
    // fields stay as set above.
    s.showPreviewsSetting = p.setting;
    EXPECT_EQ(ChimelyCore::settingsDictionary(s)["ios"]["showPreviews"], Value(p.number));
  }
  // The status mapping is checked only at the top level. The dictionary above already shows that
  // the nested "ios" status matches it.
  const struct {
    UNAuthorizationStatus status;
    std::int64_t number;
  } statuses[] = {
      {UNAuthorizationStatus::NotDetermined, -1}, {UNAuthorizationStatus::Denied, 0},
      {UNAuthorizationStatus::Authorized, 1},     {UNAuthorizationStatus::Provisional, 2},
      {UNAuthorizationStatus::Ephemeral, -1},
  };
  for (const auto& st : statuses) {
    s.authorizationStatus = st.status;
    EXPECT_EQ(ChimelyCore::settingsDictionary(s)["authorizationStatus"], Value(st.number));
  }
}

}  // namespace
}  // namespace calm::test
