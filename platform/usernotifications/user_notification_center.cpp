#include "platform/usernotifications/user_notification_center.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/dispatch/queue.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"
#include "platform/usernotifications/fire_dates.h"
#include "platform/usernotifications/state_codec.h"
#include "platform/usernotifications/un_error.h"

namespace platform {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<UNUserNotificationCenter> instance;
  std::filesystem::path deviceRoot;
};

Current& current() {
  // Never destroyed: queues may still ask for the centre while the process exits.
  static Current* const state = new Current;
  return *state;
}

// Why a request cannot be stored, or "" when it can.
std::string unstorableReason(const UNNotificationRequest& request) {
  std::string why;
  auto encoded = tagged_json::encode(un_codec::encodeRequest(request), &why);
  if (!encoded) return why;
  if (!json::isValidObject(*encoded)) return "it holds a number JSON cannot represent";
  return "";
}

ErrorPtr validate(const UNNotificationRequestPtr& request) {
  if (!request) {
    return makeUNError(UNErrorCodeNotificationInvalidNoContent, "The request is missing");
  }
  if (auto* interval =
          dynamic_cast<const UNTimeIntervalNotificationTrigger*>(request->trigger().get())) {
    const double seconds = interval->timeInterval();
    if (!std::isfinite(seconds) || seconds <= 0) {
      return makeUNError(UNErrorCodeNotificationInvalidNoDate,
                         format("Invalid time interval %@ for request %@: the interval must be "
                                "greater than 0",
                                seconds, request->identifier()));
    }
    if (interval->repeats() && seconds < 60) {
      return makeUNError(UNErrorCodeNotificationInvalidNoDate,
                         format("Invalid time interval %@ for request %@: a repeating interval "
                                "must be at least 60 seconds",
                                seconds, request->identifier()));
    }
  }
  const std::string why = unstorableReason(*request);
  if (!why.empty()) {
    return makeError(
        json::kErrorDomain, json::kWriteErrorCode,
        format("The user info of request %@ cannot be stored: %@", request->identifier(), why));
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
  Current& state = current();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::filesystem::path root = environment::deviceRoot();
  if (!state.instance || state.deviceRoot != root) {
    state.instance = std::make_shared<UNUserNotificationCenter>(root);
    state.deviceRoot = root;
  }
  return state.instance;
}

void UNUserNotificationCenter::resetCurrentForTesting() {
  Current& state = current();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.instance.reset();
}

std::filesystem::path UNUserNotificationCenter::stateFile(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "usernotifications.json";
}

bool UNUserNotificationCenter::supportsBadgeCount() {
  // The major number of "major.minor".
  return std::strtol(environment::systemVersion().c_str(), nullptr, 10) >= 16;
}

UNUserNotificationCenter::UNUserNotificationCenter(std::filesystem::path deviceRoot)
    : deviceRoot_(std::move(deviceRoot)),
      stateFile_(stateFile(deviceRoot_)),
      queue_(dispatch::createSerialQueue(kQueueLabel)),
      deliveryQueue_(dispatch::createSerialQueue(kDeliveryQueueLabel)) {
  load();
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(
    std::weak_ptr<UNUserNotificationCenterDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

// --- Authorisation ---

UNAuthorizationStatus UNUserNotificationCenter::authorizationStatusOnQueue() {
  return deviceAuthorizationStatus(deviceRoot_);
}

UNAuthorizationOptions UNUserNotificationCenter::authorizationOptionsOnQueue() {
  const auto record = deviceAuthorizationRecord(deviceRoot_);
  return record ? record->options : UNAuthorizationOptionNone;
}

void UNUserNotificationCenter::requestAuthorization(
    UNAuthorizationOptions options, std::function<void(bool, ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), options, completionHandler] {
    const UNAuthorizationAnswer answer = deviceAuthorizationAnswer(self->deviceRoot_);
    if (answer == UNAuthorizationAnswer::Error) {
      if (completionHandler) {
        completionHandler(false, makeUNError(UNErrorCodeNotificationsNotAllowed,
                                             "Notifications are not allowed for this application"));
      }
      return;
    }
    const UNAuthorizationStatus status =
        answer == UNAuthorizationAnswer::Granted       ? UNAuthorizationStatus::Authorized
        : answer == UNAuthorizationAnswer::Provisional ? UNAuthorizationStatus::Provisional
                                                       : UNAuthorizationStatus::Denied;
    ErrorPtr error;
    if (!recordDeviceAuthorization(self->deviceRoot_, status, options, &error)) {
      log("UNUserNotificationCenter: could not record the permission: %@",
          error->localizedDescription());
    }
    if (completionHandler) completionHandler(status != UNAuthorizationStatus::Denied, nullptr);
  });
}

void UNUserNotificationCenter::getNotificationSettings(
    std::function<void(UNNotificationSettingsPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    const UNAuthorizationStatus status = self->authorizationStatusOnQueue();
    const UNAuthorizationOptions options = self->authorizationOptionsOnQueue();
    auto settings =
        std::make_shared<const UNNotificationSettings>(notificationSettingsFor(status, options));
    if (completionHandler) completionHandler(settings);
  });
}

// --- Pending requests ---

ErrorPtr UNUserNotificationCenter::addOnQueue(const UNNotificationRequestPtr& request) {
  if (request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto failure = addFailures_.find(request->identifier());
    if (failure != addFailures_.end()) return failure->second;
  }
  if (ErrorPtr error = validate(request)) return error;

  const double now = platform::now();
  if (fire_dates::isImmediate(*request)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase_if(pending_, [&](const Pending& p) {
        return p.request->identifier() == request->identifier();
      });
    }
    persist();
    deliver({std::make_shared<const UNNotification>(now, request)});
    return nullptr;
  }
  const std::optional<double> fireDate = fire_dates::first(*request, now);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    followDeviceTimeZoneLocked();
    std::erase_if(pending_, [&](const Pending& p) {
      return p.request->identifier() == request->identifier();
    });
    if (fireDate) {
      const std::string zone =
          fire_dates::followsWallClock(*request) ? environment::timeZone() : std::string();
      pending_.push_back({request, *fireDate, nextSequence_++, now, zone});
    }
    if (pending_.size() > kMaxPendingRequests) {
      auto soonest = [](const Pending& a, const Pending& b) {
        return a.fireDate != b.fireDate ? a.fireDate < b.fireDate : a.sequence < b.sequence;
      };
      std::sort(pending_.begin(), pending_.end(), soonest);
      pending_.erase(pending_.begin() + kMaxPendingRequests, pending_.end());
      std::sort(pending_.begin(), pending_.end(),
                [](const Pending& a, const Pending& b) { return a.sequence < b.sequence; });
    }
  }
  persist();
  return nullptr;
}

void UNUserNotificationCenter::addNotificationRequest(
    UNNotificationRequestPtr request, std::function<void(ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), request, completionHandler] {
    ErrorPtr error = self->addOnQueue(request);
    if (completionHandler) completionHandler(error);
  });
}

void UNUserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<UNNotificationRequestPtr>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    std::vector<UNNotificationRequestPtr> requests;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      for (const Pending& p : self->pending_) requests.push_back(p.request);
    }
    if (completionHandler) completionHandler(std::move(requests));
  });
}

void UNUserNotificationCenter::onQueueAndPersisted(dispatch::Task task) {
  // The system keeps a change once asked, even if the application dies the
  // moment after; here the centre lives in the application, so the caller
  // waits until the change is on disk. The centre's queue waits for no one.
  if (queue_->isCurrent()) {
    task();
  } else {
    dispatch::sync(queue_, std::move(task));
  }
}

void UNUserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(
    std::vector<std::string> identifiers) {
  onQueueAndPersisted([self = shared_from_this(), identifiers = std::move(identifiers)] {
    const std::set<std::string> gone(identifiers.begin(), identifiers.end());
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      std::erase_if(self->pending_,
                    [&](const Pending& p) { return gone.count(p.request->identifier()) != 0; });
    }
    self->persist();
  });
}

void UNUserNotificationCenter::removeAllPendingNotificationRequests() {
  onQueueAndPersisted([self = shared_from_this()] {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->pending_.clear();
    }
    self->persist();
  });
}

void UNUserNotificationCenter::setAddFailureForIdentifierForTesting(const std::string& identifier,
                                                                    ErrorPtr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error) {
    addFailures_[identifier] = std::move(error);
  } else {
    addFailures_.erase(identifier);
  }
}

// --- Delivered notifications ---

void UNUserNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<UNNotificationPtr>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    std::vector<UNNotificationPtr> delivered;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      delivered = self->delivered_;
    }
    if (completionHandler) completionHandler(std::move(delivered));
  });
}

void UNUserNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers,
                                               bool all) {
  const std::set<std::string> gone(identifiers.begin(), identifiers.end());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(delivered_, [&](const UNNotificationPtr& n) {
      return all || gone.count(n->request()->identifier()) != 0;
    });
  }
  persist();
}

void UNUserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(
    std::vector<std::string> identifiers) {
  onQueueAndPersisted([self = shared_from_this(), identifiers = std::move(identifiers)] {
    self->removeDelivered(identifiers, false);
  });
}

void UNUserNotificationCenter::removeAllDeliveredNotifications() {
  onQueueAndPersisted([self = shared_from_this()] { self->removeDelivered({}, true); });
}

// --- Categories ---

void UNUserNotificationCenter::setNotificationCategories(
    std::vector<UNNotificationCategoryPtr> categories) {
  std::map<std::string, UNNotificationCategoryPtr> byIdentifier;
  for (auto& category : categories) {
    if (category) byIdentifier[category->identifier()] = category;
  }
  std::vector<UNNotificationCategoryPtr> set;
  for (auto& [identifier, category] : byIdentifier) set.push_back(category);
  dispatch::async(queue_, [self = shared_from_this(), set = std::move(set)] {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->categories_ = set;
    }
    self->persist();
  });
}

void UNUserNotificationCenter::getNotificationCategories(
    std::function<void(std::vector<UNNotificationCategoryPtr>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    std::vector<UNNotificationCategoryPtr> categories;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      categories = self->categories_;
    }
    if (completionHandler) completionHandler(std::move(categories));
  });
}

// --- Badge ---

void UNUserNotificationCenter::setBadgeCount(std::int64_t count,
                                             std::function<void(ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), count, completionHandler] {
    ErrorPtr error;
    if (!supportsBadgeCount()) {
      error = makeError(UNFeatureUnsupportedErrorDomain, UNFeatureUnsupportedErrorCode,
                        format("setBadgeCount is available from iOS 16.0; this device runs iOS %@",
                               environment::systemVersion()));
    } else if (count < 0) {
      error = makeUNError(UNErrorCodeBadgeInputInvalid,
                          format("Invalid badge count %@: it must not be negative", count));
    } else {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->badge_ = count;
      }
      self->persist();
    }
    if (completionHandler) completionHandler(error);
  });
}

std::int64_t UNUserNotificationCenter::badgeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badge_;
}

}  // namespace platform
