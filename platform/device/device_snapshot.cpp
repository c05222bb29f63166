// The device as `sim state` shows it.
#include <map>

#include "platform/device/device.h"
#include "platform/device/local_time.h"
#include "platform/usernotifications/state_codec.h"

namespace platform::device {
namespace {

// What the answer means for a person reading the state, beside the status.
std::string permissionNote(UNAuthorizationAnswer answer, UNAuthorizationStatus status) {
  // The answer's name is used only in the note for a status that is not yet determined.
  const std::string said = authorizationAnswerName(answer);
  // Before the application asks, the note depends on the stored answer; afterwards the status
  // alone decides.
  if (status == UNAuthorizationStatus::NotDetermined) {
    if (answer == UNAuthorizationAnswer::Error) {
      return "the application has not asked yet; its request will fail with an error";
    }
    return "the application has not asked yet, so nothing is shown; the user will answer " + said +
           " when it asks";
  }
  switch (status) {
    case UNAuthorizationStatus::Authorized:
    case UNAuthorizationStatus::Ephemeral:
      return "notifications are shown";
    case UNAuthorizationStatus::Provisional:
      return "notifications go quietly to the list, without banner or badge";
    case UNAuthorizationStatus::Denied:
      return "notifications are not shown, listed or badged; requests still wait as pending";
    case UNAuthorizationStatus::NotDetermined:
      break;
  }
  // Reached only for a status outside the listed values, and for `NotDetermined`, which returns
  // above.
  return "";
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
  // For a value outside the three listed ones.
  return "unknown";
}

// The stored form of a request with its content's fields brought up a
// level beside the identifier, which is how a person looks for them.
Value describeRequest(const UNNotificationRequest& request) {
  const Value stored = un_codec::encodeRequest(request);
  Value item = Value::dict({{"identifier", request.identifier()}});
  // The content's keys are placed beside the identifier, while the trigger stays nested as stored.
  for (const auto& [key, value] : stored["content"].dictionary()) item.set(key, value);
  item.set("trigger", stored["trigger"]);
  return item;
}

}  // namespace

// Asks the centre for fire dates, pending requests, delivered notifications, categories and
// settings, each call made inside the previous one's callback. It then builds one dictionary and
// passes it to `completion`. `self` keeps the device alive until the last callback runs.
void Device::snapshot(std::function<void(Value)> completion) {
  auto center = notificationCenter();
  auto self = shared_from_this();
  // Shared so that the first callback fills the map and the innermost one reads it.
  auto fireDates = std::make_shared<std::map<std::string, double>>();
  center->getPendingFireDates([fireDates](std::vector<std::pair<std::string, double>> dates) {
    fireDates->insert(dates.begin(), dates.end());
  });
  // The centre answers in the order it was asked, so the dates are in.
  center->getPendingNotificationRequests([self, center, completion, fireDates](
                                             std::vector<UNNotificationRequestPtr> pending) {
    center->getDeliveredNotifications([self, center, completion, pending,
                                       fireDates](std::vector<UNNotificationPtr> delivered) {
      center->getNotificationCategories([self, center, completion, pending, delivered, fireDates](
                                            std::vector<UNNotificationCategoryPtr> categories) {
        center->getNotificationSettings([self, completion, pending, delivered, categories,
                                         fireDates](UNNotificationSettingsPtr settings) {
          const std::string zone = self->timeZone();
          Value pendingList = Value::list();
          for (const auto& request : pending) {
            Value item = describeRequest(*request);
            // A pending request without an entry in the map gets no next-fire keys.
            auto date = fireDates->find(request->identifier());
            if (date != fireDates->end()) {
              item.set("nextFireDate", date->second);
              item.set("nextFireDateLocal", localTimeString(date->second, zone));
            }
            pendingList.append(item);
          }
          Value deliveredList = Value::list();
          for (const auto& notification : delivered) {
            Value item = describeRequest(*notification->request());
            item.set("date", notification->date());
            item.set("dateLocal", localTimeString(notification->date(), zone));
            deliveredList.append(item);
          }
          Value categoryList = Value::list();
          for (const auto& category : categories) {
            categoryList.append(un_codec::encodeCategory(*category));
          }
          DeviceState state;
          {
            // `state_` is copied under the lock, so the lock is not held while the rest of the
            // result is built.
            std::lock_guard lock(self->mutex_);
            state = self->state_;
          }
          Value waiting = Value::list();
          // Each waiting response is shown as its request's identifier, action and text;
          // `opensApplication` is not shown.
          for (const Value& entry : state.pendingResponses.array()) {
            Value item =
                Value::dict({{"identifier", entry["notification"]["request"]["identifier"]},
                             {"actionIdentifier", entry["actionIdentifier"]}});
            item.set("userText", entry["userText"]);
            waiting.append(item);
          }
          const CGSize screen = self->screenSize();
          // Read once so that "now" and "nowLocal" name the same moment.
          const double now = platform::now();
          const UNAuthorizationAnswer answer = self->authorizationAnswer();
          // "badge" is what the centre shows; "applicationIconBadgeNumber" is what the application
          // set.
          Value result = Value::dict({
              {"device", self->root_.string()},
              {"now", now},
              {"nowLocal", localTimeString(now, zone)},
              {"applicationRunning", self->isApplicationRunning()},
              {"settings",
               Value::dict({
                   {"timeZone", zone},
                   {"systemVersion", self->systemVersion()},
                   {"screen", Value::dict({{"width", screen.width},
                                           {"height", screen.height},
                                           {"scale", state.screenScale}})},
                   {"authorizationAnswer", authorizationAnswerName(answer)},
                   {"authorizationStatus", authorizationStatusName(settings->authorizationStatus)},
                   {"authorizationNote", permissionNote(answer, settings->authorizationStatus)},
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
          // Runs in the settings callback, so the result arrives wherever the centre delivers that
          // answer.
          completion(result);
        });
      });
    });
  });
}

}  // namespace platform::device
