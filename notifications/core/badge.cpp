#include "notifications/core/badge.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "notifications/core/application_object.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/user_notification_center.h"

namespace ChimelyCore {

namespace {

constexpr std::int64_t kNoBadge = -1;

std::atomic<bool> appExtensionForTesting{false};

// Null inside an app extension: the lookup finds no application object there,
// and then the badge is not the process's to change.
std::shared_ptr<platform::UIApplication> badgeApplication() {
  if (appExtensionForTesting.load()) return nullptr;
  return ChimelyCoreUtil::chimelyUIApplication();
}

std::int64_t shownCount(std::int64_t iconBadgeNumber) {
  return iconBadgeNumber == kNoBadge ? 0 : iconBadgeNumber;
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

}  // namespace

void setBadgeCount(std::int64_t count, BadgeCompletion block) {
  const auto application = badgeApplication();
  if (!application) return complete(block, nullptr);
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, "ChimelyCore: Could not setBadgeCount: %@", std::move(block));
  }
  application->setApplicationIconBadgeNumber(count == 0 ? kNoBadge : count);
  complete(block, nullptr);
}

void getBadgeCount(BadgeCountCompletion block) {
  const auto application = badgeApplication();
  const std::int64_t count =
      application ? shownCount(application->applicationIconBadgeNumber()) : 0;
  if (block) block(nullptr, count);
}

void incrementBadgeCount(std::int64_t amount, BadgeCompletion block) {
  const auto application = badgeApplication();
  if (!application) return complete(block, nullptr);
  const std::int64_t count = shownCount(application->applicationIconBadgeNumber()) + amount;
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, "ChimelyCore: Could not incrementBadgeCount: %@",
                            std::move(block));
  }
  application->setApplicationIconBadgeNumber(count);
  complete(block, nullptr);
}

void decrementBadgeCount(std::int64_t amount, BadgeCompletion block) {
  const auto application = badgeApplication();
  if (!application) return complete(block, nullptr);
  // Unlike increment, "no badge" is not read as 0 here: the centre is handed
  // the raw difference and refuses it when it is negative.
  const std::int64_t count = application->applicationIconBadgeNumber() - amount;
  if (platform::UNUserNotificationCenter::supportsBadgeCount()) {
    return setThroughCenter(count, nullptr, std::move(block));
  }
  application->setApplicationIconBadgeNumber(count >= 1 ? count : kNoBadge);
  complete(block, nullptr);
}

void setBadgeAppExtensionForTesting(bool inAppExtension) {
  appExtensionForTesting.store(inAppExtension);
}

}  // namespace ChimelyCore
