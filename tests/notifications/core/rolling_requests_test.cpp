/*
 * Tests how requests are tied to rolling public ids. It covers reading a request's id when its
 * identifier does or does not parse, and gathering the identifiers of one public id among pending
 * requests, delivered notifications and the stored record. It also checks the request built for
 * one occurrence and the rounding of the current time to milliseconds. Requests are built with
 * empty or given user info and no trigger.
 */
#include "notifications/core/rolling_requests.h"

#include <gtest/gtest.h>

#include <vector>

#include "notifications/core/rolling_model.h"
#include "platform/foundation/environment.h"

namespace calm::test {
namespace {

using platform::Value;

// 2026-01-01 00:00:00 UTC.
constexpr double kStart = 1767225600.0;
constexpr std::int64_t kStartMs = 1767225600000;

// A request with only an identifier and user info; the trigger is null.
platform::UNNotificationRequestPtr request(const std::string& identifier, Value userInfo = {}) {
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  content->setUserInfo(std::move(userInfo));
  return platform::UNNotificationRequest::requestWithIdentifier(identifier, content, nullptr);
}

std::string internalId(const std::string& publicId, std::int64_t occurrenceMs) {
  return ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(publicId, occurrenceMs).string();
}

// When a prefixed identifier fails to parse, the id is taken from "chimely_rolling_public_id",
// then from the stored notification's "id", and empty strings are skipped. An unprefixed
// identifier is never rolling, whatever its user info says. The reported id is the rolling id when
// one exists; otherwise it is the identifier, except for prefixed identifiers, which report nil.
TEST(RollingRequests, PublicIdOfARequest) {
  const std::string unparsable = "__chimely_rolling__P__x";
  struct Case {
    const char* name;
    platform::UNNotificationRequestPtr request;
    Value rollingPublicId;
    Value reportedId;
  };
  const Case cases[] = {
      {"parsed identifier", request(internalId("a__b", kStartMs)), "a__b", "a__b"},
      {"prefixed, public id in user info",
       request(unparsable, Value::dict({{"chimely_rolling_public_id", "P"}})), "P", "P"},
      {"prefixed, id of the stored notification",
       request(unparsable, Value::dict({{"__chimely_notification", Value::dict({{"id", "N"}})}})),
       "N", "N"},
      {"prefixed, empty user-info id falls through",
       request(unparsable, Value::dict({{"chimely_rolling_public_id", ""},
                                        {"__chimely_notification", Value::dict({{"id", "N"}})}})),
       "N", "N"},
      {"prefixed, nothing recoverable", request(unparsable), Value(), Value()},
      {"no prefix ignores the user info",
       request("plain", Value::dict({{"chimely_rolling_public_id", "P"}})), Value(), "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChimelyCore::rollingPublicIdForRequest(c.request), c.rollingPublicId);
    EXPECT_EQ(ChimelyCore::publicIdentifierForRequest(c.request), c.reportedId);
  }
  // A notification's id must be a non-empty string.
  EXPECT_EQ(ChimelyCore::rollingPublicIdForNotification(Value::dict({{"id", ""}})), Value());
  EXPECT_EQ(ChimelyCore::rollingPublicIdForNotification(Value::dict({{"id", 5}})), Value());
  EXPECT_EQ(ChimelyCore::rollingPublicIdForNotification(Value::dict()), Value());
}

TEST(RollingRequests, IdentifiersOfAPublicIdPendingAndDelivered) {
  const std::string occurrence = internalId("P", kStartMs);
  const std::vector<platform::UNNotificationRequestPtr> requests = {
      request(occurrence),
      request("__chimely_rolling__P__x", Value::dict({{"chimely_rolling_public_id", "P"}})),
      request("P"),
      request(internalId("Q", kStartMs)),
  };
  // The record's scheduledIds hold a non-string, an empty string and a duplicate; only one "s"
  // survives.
  const Value record = Value::dict({{"scheduledIds", Value::list({"s", 5, "", "s"})}});

  const ChimelyCore::OrderedStringSet pending =
      ChimelyCore::rollingIdentifiersForPublicId("P", requests, record);
  // Record ids come first, then matching requests in order. "Q" is left out, and so is the
  // unparsable prefixed request, even though its user info names "P".
  EXPECT_EQ(pending.items(), (std::vector<std::string>{"s", occurrence, "P"}));

  std::vector<platform::UNNotificationPtr> delivered;
  for (const auto& r : requests)
    delivered.push_back(std::make_shared<platform::UNNotification>(0, r));
  const ChimelyCore::OrderedStringSet shown =
      ChimelyCore::rollingDeliveredIdentifiersForPublicId("P", delivered, record);
  // The delivered set does include the unparsable prefixed identifier.
  EXPECT_EQ(shown.items(),
            (std::vector<std::string>{"s", occurrence, "__chimely_rolling__P__x", "P"}));
}

TEST(RollingRequests, OccurrenceRequest) {
  platform::environment::setTimeZone("UTC");
  const platform::UNNotificationContent base;
  const std::int64_t occurrenceMs = kStartMs + 3'723'500;  // 01:02:03.5

  const auto made =
      ChimelyCore::rollingNotificationRequestForPublicId("P", occurrenceMs, base, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->identifier(), internalId("P", occurrenceMs));
  const Value& userInfo = made->content()->userInfo();
  EXPECT_EQ(userInfo["chimely_rolling_public_id"], Value("P"));
  EXPECT_EQ(userInfo["chimely_rolling_occurrence_ms"], Value(occurrenceMs));
  EXPECT_EQ(userInfo["chimely_rolling_internal_id"], Value(made->identifier()));
  // The base content is left without user info; the keys go only into the new request.
  EXPECT_EQ(base.userInfo().count(), 0u);

  const auto* trigger =
      dynamic_cast<const platform::UNCalendarNotificationTrigger*>(made->trigger().get());
  ASSERT_NE(trigger, nullptr);
  EXPECT_FALSE(trigger->repeats());
  // The occurrence is 3,723,500 ms after the start, and the calendar trigger fires at 3723 s, so
  // the half second is dropped.
  EXPECT_EQ(trigger->nextTriggerDateAfter(kStart), kStart + 3723);

  for (const auto& [publicId, occurrence] :
       std::vector<std::pair<Value, Value>>{{"", occurrenceMs}, {"P", 0}}) {
    platform::ErrorPtr error;
    EXPECT_FALSE(
        ChimelyCore::rollingNotificationRequestForPublicId(publicId, occurrence, base, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "app.chimely.core");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(),
              "ChimelyCore: Failed to create rolling timestamp notification identifier.");
  }
}

// A clock 62.5 ms past the start reads as 63 ms. The clock is reset to null afterwards so later
// tests use the default.
TEST(RollingRequests, ClockRoundsHalfAMillisecondAwayFromZero) {
  auto clock = std::make_shared<platform::ManualClock>(kStart + 0.0625);
  platform::environment::setClock(clock);
  EXPECT_EQ(ChimelyCore::currentTimestampMs(), kStartMs + 63);
  platform::environment::setClock(nullptr);
}

}  // namespace
}  // namespace calm::test
