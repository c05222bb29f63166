// The device as `sim state` shows it.
#include "platform/device/device.h"
#include "platform/usernotifications/state_codec.h"

namespace platform::device {
namespace {

const char* statusName(UNAuthorizationStatus status) {
  switch (status) {
    case UNAuthorizationStatus::NotDetermined:
      return "notDetermined";
    case UNAuthorizationStatus::Denied:
      return "denied";
    case UNAuthorizationStatus::Authorized:
      return "authorized";
    case UNAuthorizationStatus::Provisional:
      return "provisional";
    case UNAuthorizationStatus::Ephemeral:
      return "ephemeral";
  }
  return "unknown";
}

const char* settingName(UNNotificationSetting setting) {
  switch (setting) {
    case UNNotificationSetting::Enabled:
      return "enabled";
    case UNNotificationSetting::Disabled:
      return "disabled";
    case UNNotificationSetting::NotSupported:
      return "notSupported";
  }
  return "unknown";
}

// The stored form of a request with its content's fields brought up a
// level beside the identifier, which is how a person looks for them.
Value describeRequest(const UNNotificationRequest& request) {
  const Value stored = un_codec::encodeRequest(request);
  Value item = Value::dict({{"identifier", request.identifier()}});
  for (const auto& [key, value] : stored["content"].dictionary()) item.set(key, value);
  item.set("trigger", stored["trigger"]);
  return item;
}

}  // namespace

void Device::snapshot(std::function<void(Value)> completion) {
  auto center = notificationCenter();
  auto self = shared_from_this();
  center->getPendingNotificationRequests([self, center, completion](
                                             std::vector<UNNotificationRequestPtr> pending) {
    center->getDeliveredNotifications([self, center, completion,
                                       pending](std::vector<UNNotificationPtr> delivered) {
      center->getNotificationCategories([self, center, completion, pending, delivered](
                                            std::vector<UNNotificationCategoryPtr> categories) {
        center->getNotificationSettings([self, completion, pending, delivered,
                                         categories](UNNotificationSettingsPtr settings) {
          Value pendingList = Value::list();
          for (const auto& request : pending) pendingList.append(describeRequest(*request));
          Value deliveredList = Value::list();
          for (const auto& notification : delivered) {
            Value item = describeRequest(*notification->request());
            item.set("date", notification->date());
            deliveredList.append(item);
          }
          Value categoryList = Value::list();
          for (const auto& category : categories) {
            categoryList.append(un_codec::encodeCategory(*category));
          }
          DeviceState state;
          {
            std::lock_guard lock(self->mutex_);
            state = self->state_;
          }
          Value waiting = Value::list();
          for (const Value& entry : state.pendingResponses.array()) {
            Value item =
                Value::dict({{"identifier", entry["notification"]["request"]["identifier"]},
                             {"actionIdentifier", entry["actionIdentifier"]}});
            item.set("userText", entry["userText"]);
            waiting.append(item);
          }
          const CGSize screen = self->screenSize();
          Value result = Value::dict({
              {"device", self->root_.string()},
              {"now", platform::now()},
              {"applicationRunning", self->isApplicationRunning()},
              {"settings",
               Value::dict({
                   {"timeZone", self->timeZone()},
                   {"systemVersion", self->systemVersion()},
                   {"screen", Value::dict({{"width", screen.width},
                                           {"height", screen.height},
                                           {"scale", state.screenScale}})},
                   {"authorizationAnswer", authorizationAnswerName(self->authorizationAnswer())},
                   {"authorizationStatus", statusName(settings->authorizationStatus)},
                   {"alert", settingName(settings->alertSetting)},
                   {"badge", settingName(settings->badgeSetting)},
                   {"sound", settingName(settings->soundSetting)},
               })},
              {"badge", self->shownBadgeNumber()},
              {"applicationIconBadgeNumber", self->iconBadgeNumber()},
              {"pending", pendingList},
              {"delivered", deliveredList},
              {"categories", categoryList},
              {"pendingResponses", waiting},
          });
          completion(result);
        });
      });
    });
  });
}

}  // namespace platform::device
