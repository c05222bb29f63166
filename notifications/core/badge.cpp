#include "notifications/core/badge.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "notifications/core/application_object.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/user_notification_center.h"

namespace ChimelyCore {

namespace {

constexpr std::int64_t kNoBadge = -1;
constexpr const char* kSetFailureMessage = "ChimelyCore: Could not setBadgeCount: %@";
constexpr const char* kIncrementFailureMessage = "ChimelyCore: Could not incrementBadgeCount: %@";

// A missing application object reads as 0, as a message to nothing answers.
std::int64_t iconBadgeNumber(const std::shared_ptr<platform::UIApplication>& application) {
  return application ? application->applicationIconBadgeNumber() : 0;
}

std::int64_t shownCount(std::int64_t iconBadgeNumber) {
  return iconBadgeNumber == kNoBadge ? 0 : iconBadgeNumber;
}

// The script layer may pass any amount; a badge pinned at an end of the
// range is better than one that wraps to the other end.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

void complete(const BadgeCompletion& block, platform::ErrorPtr error) {
  if (block) block(std::move(error));
}

// `failureMessage`, when given, is logged with the centre's error.
void setThroughCenter(std::int64_t count, const char* failureMessage, BadgeCompletion block) {
  platform::UNUserNotificationCenter::currentNotificationCenter()->setBadgeCount(
      count, [failureMessage, block = std::move(block)](platform::ErrorPtr error) {
        if (error && failureMessage) {
          platform::log(failureMessage, error);
        }
        complete(block, std::move(error));
      });
}

// The application path: the number is the device's own, and a number the
// device could not store is refused as the centre refuses one.
void setIconBadgeNumber(const std::shared_ptr<platform::UIApplication>& application,
                        std::int64_t number, const char* failureMessage,
                        const BadgeCompletion& block) {
  platform::ErrorPtr error =
      application ? application->setApplicationIconBadgeNumber(number) : nullptr;
  if (error && failureMessage) platform::log(failureMessage, error);
  complete(block, std::move(error));
}

}  // namespace

void setBadgeCount(std::int64_t count, BadgeCompletion block) {
  if (ChimelyCoreUtil::isAppExtension()) return complete(block, nullptr);
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, kSetFailureMessage, std::move(block));
  }
  setIconBadgeNumber(ChimelyCoreUtil::chimelyUIApplication(), count == 0 ? kNoBadge : count,
                     kSetFailureMessage, block);
}

void getBadgeCount(BadgeCountCompletion block) {
  const std::int64_t count =
      ChimelyCoreUtil::isAppExtension()
          ? 0
          : shownCount(iconBadgeNumber(ChimelyCoreUtil::chimelyUIApplication()));
  if (block) block(nullptr, count);
}

void incrementBadgeCount(std::int64_t amount, BadgeCompletion block) {
  if (ChimelyCoreUtil::isAppExtension()) return complete(block, nullptr);
  const auto application = ChimelyCoreUtil::chimelyUIApplication();
  const std::int64_t count = saturatingAdd(shownCount(iconBadgeNumber(application)), amount);
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, kIncrementFailureMessage, std::move(block));
  }
  setIconBadgeNumber(application, count, kIncrementFailureMessage, block);
}

void decrementBadgeCount(std::int64_t amount, BadgeCompletion block) {
  if (ChimelyCoreUtil::isAppExtension()) return complete(block, nullptr);
  const auto application = ChimelyCoreUtil::chimelyUIApplication();
  // Unlike increment, "no badge" is not read as 0 here: the centre is handed
  // the raw difference and refuses it when it is negative.
  const std::int64_t count = saturatingSubtract(iconBadgeNumber(application), amount);
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, nullptr, std::move(block));
  }
  setIconBadgeNumber(application, count >= 1 ? count : kNoBadge, nullptr, block);
}

}  // namespace ChimelyCore
