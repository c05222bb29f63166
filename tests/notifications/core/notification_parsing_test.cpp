/*
 * Tests how the parsing helpers turn centre requests and content into script-facing dictionaries,
 * and seconds into milliseconds. requestWith wraps a given userInfo and trigger in a request with
 * fixed id "req-1" and title "Title", so each test varies only those two. The cases check that
 * only a push trigger yields "remote" and which userInfo keys are stripped from "data". They also
 * check that content parsing keeps the whole userInfo.
 */
#include "notifications/core/notification_parsing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/usernotifications/notification_trigger.h"

namespace {

using platform::UNMutableNotificationContent;
using platform::UNNotificationRequest;
using platform::Value;

UNNotificationRequest requestWith(Value userInfo, platform::UNNotificationTriggerPtr trigger) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setTitle("Title");
  content->setUserInfo(std::move(userInfo));
  return UNNotificationRequest("req-1", content, std::move(trigger));
}

// "remote" takes messageId, senderId and aps mutable-content; "data" keeps only "order", since the
// aps, gcm, google and fcm keys are stripped.
TEST(NotificationParsing, RemoteNotificationReadsThePushKeys) {
  const Value userInfo = Value::dict({{"aps", Value::dict({{"mutable-content", 1}})},
                                      {"gcm.message_id", "m-1"},
                                      {"google.c.sender.id", "s-1"},
                                      {"fcm_options", Value::dict({{"image", "x"}})},
                                      {"order", 42}});

  const Value parsed = ChimelyCoreUtil::parseUNNotificationRequest(
      requestWith(userInfo, platform::UNPushNotificationTrigger::trigger()));

  EXPECT_EQ(parsed["id"], Value("req-1"));
  EXPECT_EQ(parsed["title"], Value("Title"));
  EXPECT_EQ(parsed["remote"],
            Value::dict({{"messageId", "m-1"}, {"senderId", "s-1"}, {"mutableContent", 1}}));
  EXPECT_EQ(parsed["data"], Value::dict({{"order", 42}}));
}

TEST(NotificationParsing, OnlyThePushTriggerGivesRemote) {
  const Value userInfo = Value::dict({{"gcm.message_id", "m-1"}, {"k", "v"}});
  const platform::UNNotificationTriggerPtr triggers[] = {
      nullptr,
      platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(60, false),
  };
  for (const auto& trigger : triggers) {
    const Value parsed =
        ChimelyCoreUtil::parseUNNotificationRequest(requestWith(userInfo, trigger));
    // Without a push trigger there is no "remote", even with a gcm message id present, while
    // "data" is still stripped.
    EXPECT_FALSE(parsed["remote"]);
    EXPECT_EQ(parsed["data"], Value::dict({{"k", "v"}}));
  }
  // A push payload without "aps" reads no aps keys.
  const Value remote = ChimelyCoreUtil::parseUNNotificationRequest(requestWith(
      Value::dict({{"aps", "text"}}), platform::UNPushNotificationTrigger::trigger()))["remote"];
  // Under a push trigger, "remote" is an empty dictionary rather than absent.
  EXPECT_EQ(remote, Value::dict());
}

TEST(NotificationParsing, StrippedUserInfoKeys) {
  const struct {
    Value key;
    bool kept;
  } cases[] = {
      {"aps", false},
      {"apsx", true},
      {"APS", true},
      {"gcm.message_id", false},
      {"GCM.message_id", true},
      {"gcm", true},
      {"google.c.a.e", false},
      {"googlex", true},
      {"fcm_options", false},
      {"fcmToken", false},
      {"fcm", false},
      {"chimely_options", false},
      {"chimely_rolling_public_id", false},
      {"chimely_rolling_occurrence_ms", false},
      {"chimely_rolling_internal_id", false},
      {"Chimely", true},
      {"__chimely_notification", true},
      {"__chimely_trigger", true},
      {"ordinary", true},
      // A key that is not a string has no script form.
      {Value(5), false},
  };
  // Each case holds one key, so a count of 1 means kept. Matching is case-sensitive:
  // "gcm.message_id" and "google.c.a.e" go while "gcm" and "googlex" stay; "fcm" and any "fcm…"
  // go; "chimely_…" goes while "__chimely_…" stays.
  for (const auto& c : cases) {
    Value userInfo = Value::dict();
    userInfo.set(c.key, "value");
    EXPECT_EQ(ChimelyCoreUtil::parseDataFromUserInfo(userInfo).count(), c.kept ? 1u : 0u) << c.key;
  }
}

TEST(NotificationParsing, DataKeepsOrderAndValues) {
  const Value nested = Value::dict({{"a", Value::list({1, 2})}});
  const Value data = ChimelyCoreUtil::parseDataFromUserInfo(
      Value::dict({{"z", 1}, {"aps", 2}, {"m", nested}, {"a", Value::null()}}));
  // "aps" is dropped and the rest keep their insertion order z, m, a.
  EXPECT_EQ(data.dictionary().keys(), (std::vector<Value>{"z", "m", "a"}));
  EXPECT_EQ(data["m"], nested);
  // A null value is kept as null, not dropped.
  EXPECT_TRUE(data["a"].isNull());
}

TEST(NotificationParsing, ContentKeepsTheWholeUserInfo) {
  UNMutableNotificationContent content;
  content.setUserInfo(Value::dict({{"aps", 1}, {"k", "v"}}));
  content.setSubtitle("Sub");

  Value parsed = ChimelyCoreUtil::parseUNNotificationContent(content);

  // Unlike the request parser, content parsing strips no keys: "aps" stays in "data".
  EXPECT_EQ(parsed["data"], Value::dict({{"aps", 1}, {"k", "v"}}));
  EXPECT_EQ(parsed["subtitle"], Value("Sub"));
  // Empty strings are values the content gives; no badge or target is not.
  EXPECT_EQ(parsed["title"], Value(""));
  EXPECT_EQ(parsed["ios"],
            Value::dict({{"categoryId", ""}, {"launchImageName", ""}, {"threadId", ""}}));

  content.setBadge(4);
  content.setCategoryIdentifier("cat");
  content.setTargetContentIdentifier("target");
  parsed = ChimelyCoreUtil::parseUNNotificationContent(content);
  EXPECT_EQ(parsed["ios"]["badgeCount"], Value(4));
  EXPECT_EQ(parsed["ios"]["categoryId"], Value("cat"));
  EXPECT_EQ(parsed["ios"]["targetContentId"], Value("target"));
  // "remote" and "id" come only from the request, so content alone gives neither.
  EXPECT_FALSE(parsed["remote"]);
  EXPECT_FALSE(parsed["id"]);
}

TEST(NotificationParsing, TimestampIsUnroundedMilliseconds) {
  // Seconds times 1000, kept as a real: 1.5 s gives 1500.0, and negative inputs scale the same
  // way.
  const Value ms = ChimelyCoreUtil::convertToTimestamp(1.5);
  EXPECT_TRUE(ms.isReal());
  EXPECT_EQ(ms, Value(1500.0));
  // 0.0015 s gives 1.5 ms only up to rounding, hence EXPECT_DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(ChimelyCoreUtil::convertToTimestamp(0.0015).doubleValue(), 1.5);
  EXPECT_EQ(ChimelyCoreUtil::convertToTimestamp(-2.25), Value(-2250.0));
}

}  // namespace
