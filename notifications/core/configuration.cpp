#include "notifications/core/configuration.h"

#include <utility>

#include "notifications/observers/center_delegate.h"

namespace ChimelyCore {

void setNotificationConfig(const platform::Value& config,
                           std::function<void(platform::ErrorPtr)> block) {
  const auto centerDelegate = ChimelyCoreUNUserNotificationCenter::instance();
  // A value of another kind reads as false, as boolValue() gives it; an "ios"
  // that is not a dictionary holds no key at all.
  const platform::Value& handleRemote = config["ios"]["handleRemoteNotifications"];
  if (handleRemote) centerDelegate->setShouldHandleRemoteNotifications(handleRemote.boolValue());
  centerDelegate->rechainUserNotificationCenterDelegate();
  if (block) block(nullptr);
}

void getInitialNotification(InitialNotificationCompletion block) {
  const auto centerDelegate = ChimelyCoreUNUserNotificationCenter::instance();
  centerDelegate->rechainUserNotificationCenterDelegate();
  centerDelegate->setInitialNotificationBlock(std::move(block));
  centerDelegate->getInitialNotification();
}

}  // namespace ChimelyCore
