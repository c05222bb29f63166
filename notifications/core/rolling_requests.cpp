#include "notifications/core/rolling_requests.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/calendar.h"
#include "platform/foundation/environment.h"

namespace ChimelyCore {

namespace {

constexpr std::string_view kPrefix = ChimelyCoreUtil::kRollingIdentifierPrefix;

// Asks the centre through `ask` and waits for the list it answers.
template <typename T, typename Ask>
std::vector<T> waitForList(Ask ask) {
  auto result = std::make_shared<std::vector<T>>();
  platform::dispatch::Semaphore done(0);
  ask([result, done](std::vector<T> list) {
    for (auto& item : list) {
      if (item) result->push_back(std::move(item));
    }
    done.signal();
  });
  done.wait();
  return std::move(*result);
}

Value identifierOf(const platform::UNNotificationRequestPtr& request) {
  return request ? Value(request->identifier()) : Value();
}

}  // namespace

platform::dispatch::QueuePtr rollingTimestampQueue() {
  static const platform::dispatch::QueuePtr queue =
      platform::dispatch::createSerialQueue(kRollingTimestampQueueLabel);
  return queue;
}

ErrorPtr rollingTimestampErrorWithCode(std::int64_t code, const std::string& message) {
  return platform::makeError(kRollingErrorDomain, code, message);
}

std::int64_t currentTimestampMs() { return ChimelyCoreUtil::rollingCurrentTimestampMs(); }

void resolveBlock(Completion block, ErrorPtr error) {
  platform::dispatch::async(platform::dispatch::mainQueue(),
                            [block = std::move(block), error = std::move(error)] { block(error); });
}

std::vector<platform::UNNotificationRequestPtr> pendingNotificationRequests(const CenterPtr& center) {
  return waitForList<platform::UNNotificationRequestPtr>(
      [&](auto done) { center->getPendingNotificationRequests(std::move(done)); });
}

std::vector<platform::UNNotificationPtr> deliveredNotifications(const CenterPtr& center) {
  return waitForList<platform::UNNotificationPtr>(
      [&](auto done) { center->getDeliveredNotifications(std::move(done)); });
}

Value rollingPublicIdForNotification(const Value& notification) {
  const Value& id = notification["id"];
  return id.isNonEmptyString() ? id : Value();
}

bool isPotentialRollingInternalNotificationId(const Value& identifier) {
  return identifier.isString() && identifier.string().compare(0, kPrefix.size(), kPrefix) == 0;
}

Value rollingPublicIdForRequest(const platform::UNNotificationRequestPtr& request) {
  const Value identifier = identifierOf(request);
  const Value parsed = ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(identifier);
  if (parsed.isNonEmptyString()) return parsed;
  if (!isPotentialRollingInternalNotificationId(identifier)) return Value();

  const Value& userInfo = request->content()->userInfo();
  const Value& stored = userInfo[kRollingPublicIdUserInfoKey];
  if (stored.isNonEmptyString()) return stored;
  const Value& notification = userInfo[kNotificationUserInfoKey];
  if (notification.isDictionary() && notification["id"].isNonEmptyString()) {
    return notification["id"];
  }
  return Value();
}

Value publicIdentifierForRequest(const platform::UNNotificationRequestPtr& request) {
  Value publicId = rollingPublicIdForRequest(request);
  if (publicId) return publicId;
  const Value identifier = identifierOf(request);
  if (isPotentialRollingInternalNotificationId(identifier)) return Value();
  return identifier;
}

void addString(const Value& object, OrderedStringSet& set) {
  if (object.isNonEmptyString()) set.insert(object.string());
}

namespace {

OrderedStringSet scheduledIdsOfRecord(const Value& record) {
  OrderedStringSet set;
  for (const Value& id : record["scheduledIds"].array()) addString(id, set);
  return set;
}

}  // namespace

OrderedStringSet rollingIdentifiersForPublicId(
    const Value& publicId, const std::vector<platform::UNNotificationRequestPtr>& pendingRequests,
    const Value& record) {
  OrderedStringSet set = scheduledIdsOfRecord(record);
  for (const auto& request : pendingRequests) {
    const Value identifier = identifierOf(request);
    if (identifier == publicId ||
        ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(identifier) == publicId) {
      addString(identifier, set);
    }
  }
  return set;
}

OrderedStringSet rollingDeliveredIdentifiersForPublicId(
    const Value& publicId, const std::vector<platform::UNNotificationPtr>& deliveredNotifications,
    const Value& record) {
  OrderedStringSet set = scheduledIdsOfRecord(record);
  for (const auto& notification : deliveredNotifications) {
    const auto& request = notification->request();
    const Value identifier = identifierOf(request);
    if (identifier == publicId || rollingPublicIdForRequest(request) == publicId) {
      addString(identifier, set);
    }
  }
  return set;
}

std::unordered_set<std::string> pendingIdentifierSetFromRequests(
    const std::vector<platform::UNNotificationRequestPtr>& requests) {
  std::unordered_set<std::string> set;
  for (const auto& request : requests) {
    if (request && !request->identifier().empty()) set.insert(request->identifier());
  }
  return set;
}

namespace {

constexpr const char* kFixedInstantZone = "UTC";

// Whether the wall-clock time of `date` also names another instant: the hour
// that repeats when the clocks go back. Its twin lies on the other side of
// the change, moved by the change itself; a day either side is further than
// any change reaches.
bool wallTimeOccursTwice(const platform::Calendar& calendar, double date) {
  constexpr double kDay = 86400;
  const std::optional<std::int64_t> offset = calendar.secondsFromGMT(date);
  if (!offset) return false;
  for (const double neighbour : {date - kDay, date + kDay}) {
    const std::optional<std::int64_t> other = calendar.secondsFromGMT(neighbour);
    if (!other || *other == *offset) continue;
    const double twin = date + static_cast<double>(*offset - *other);
    if (calendar.secondsFromGMT(twin) == other) return true;
  }
  return false;
}

// The trigger of the occurrence at `occurrenceMs` as planned in `calendar`.
// The identifier names an instant, so the trigger names it too: its
// components carry the zone they were read in, and the centre does not move
// them when the device's zone changes. On the wall clock, a trip east would
// fire an occurrence hours early and the next top-up, which plans from now,
// would plan the same identifier again. A wall time that happens twice (the
// repeated hour of an autumn change) would still match its first instant, an
// hour early for the second: such an occurrence is written in a zone where
// its time happens once.
std::shared_ptr<const platform::UNCalendarNotificationTrigger> oneShotTriggerPlannedIn(
    platform::Calendar calendar, std::int64_t occurrenceMs) {
  const double date = std::floor(static_cast<double>(occurrenceMs) / 1000.0);
  if (wallTimeOccursTwice(calendar, date)) calendar = platform::Calendar(kFixedInstantZone);
  const platform::DateComponents all = calendar.components(date);
  platform::DateComponents components;
  components.year = all.year;
  components.month = all.month;
  components.day = all.day;
  components.hour = all.hour;
  components.minute = all.minute;
  components.second = all.second;
  components.timeZone = calendar.timeZoneId();
  return platform::UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(components,
                                                                                   false);
}

}  // namespace

std::shared_ptr<const platform::UNCalendarNotificationTrigger> rollingOneShotTriggerForOccurrenceMs(
    std::int64_t occurrenceMs) {
  return oneShotTriggerPlannedIn(platform::Calendar::current(), occurrenceMs);
}

bool rollingRequestTriggerIsPlannedForItsOccurrence(
    const platform::UNNotificationRequestPtr& request) {
  if (!request) return false;
  const Value occurrenceMs = ChimelyCoreUtil::rollingPartsFromInternalNotificationId(
      Value(request->identifier()))["occurrenceMs"];
  if (!occurrenceMs.isNumber()) return false;
  const auto trigger =
      std::dynamic_pointer_cast<const platform::UNCalendarNotificationTrigger>(request->trigger());
  if (!trigger || trigger->repeats()) return false;
  // Without a zone it follows the wall clock, as the occurrences of releases
  // before the zone was written do.
  const std::optional<std::string>& zone = trigger->dateComponents().timeZone;
  if (!zone) return false;
  // Planned in another zone, it still names the same instant; only the form
  // this release writes in that zone is trusted to fire there once.
  return trigger->dateComponents() ==
         oneShotTriggerPlannedIn(platform::Calendar(*zone), occurrenceMs.int64Value())
             ->dateComponents();
}

platform::UNMutableNotificationContentPtr rollingContentFromContent(
    const platform::UNNotificationContent& content, const Value& publicId,
    const Value& occurrenceMs, const Value& internalId) {
  auto copy = content.mutableCopy();
  Value userInfo = content.userInfo();
  userInfo.set(kRollingPublicIdUserInfoKey, publicId);
  userInfo.set(kRollingOccurrenceMsUserInfoKey, occurrenceMs);
  userInfo.set(kRollingInternalIdUserInfoKey, internalId);
  copy->setUserInfo(std::move(userInfo));
  return copy;
}

platform::UNNotificationRequestPtr rollingNotificationRequestForPublicId(
    const Value& publicId, const Value& occurrenceMs, const platform::UNNotificationContent& content,
    ErrorPtr* error) {
  const Value identifier =
      ChimelyCoreUtil::rollingInternalNotificationIdForPublicId(publicId, occurrenceMs);
  if (!identifier) {
    if (error) *error = rollingTimestampErrorWithCode(1, RollingMessage::kIdentifierFailed);
    return nullptr;
  }
  return platform::UNNotificationRequest::requestWithIdentifier(
      identifier.string(), rollingContentFromContent(content, publicId, occurrenceMs, identifier),
      rollingOneShotTriggerForOccurrenceMs(occurrenceMs.int64Value()));
}

void removeRollingPendingRequestsForIds(const std::vector<std::string>& identifiers,
                                        const CenterPtr& center) {
  if (identifiers.empty()) return;
  center->removePendingNotificationRequestsWithIdentifiers(identifiers);
}

ErrorPtr takeRollingPendingRequestsForIdsAndWait(
    const std::vector<std::string>& identifiers, const std::vector<std::string>& replacing,
    const CenterPtr& center, platform::UNUserNotificationCenter::PutBack* taken) {
  if (identifiers.empty() && replacing.empty()) return nullptr;
  struct Answer {
    ErrorPtr error;
    platform::UNUserNotificationCenter::PutBack taken;
  };
  auto answer = std::make_shared<Answer>();
  platform::dispatch::Semaphore removed(0);
  center->takePendingNotificationRequestsWithIdentifiers(
      identifiers, replacing,
      [answer, removed](ErrorPtr error, platform::UNUserNotificationCenter::PutBack put) {
        answer->error = std::move(error);
        answer->taken = std::move(put);
        removed.signal();
      });
  removed.wait();
  *taken = std::move(answer->taken);
  return answer->error;
}

}  // namespace ChimelyCore
