// The device's side of the centre: delivering what fell due, asking the
// delegate, and passing the user's responses on.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/user_notification_center.h"

namespace platform {
namespace {

using Selector = UNUserNotificationCenterDelegate::Selector;

struct ApplicationState {
  std::mutex mutex;
  std::function<bool()> isActive;
};

ApplicationState& applicationState() {
  static ApplicationState state;
  return state;
}

bool applicationIsActive() {
  std::function<bool()> isActive;
  {
    ApplicationState& state = applicationState();
    std::lock_guard<std::mutex> lock(state.mutex);
    isActive = state.isActive;
  }
  return isActive && isActive();
}

// The occurrence of a repeating request after `fireDate`, and strictly after
// `notBefore` (which is at least `fireDate`); nullopt for a one-shot request.
std::optional<double> nextFireDate(const UNNotificationRequest& request, double fireDate,
                                   double notBefore) {
  const UNNotificationTrigger* trigger = request.trigger().get();
  if (!trigger || !trigger->repeats()) return std::nullopt;
  if (auto* interval = dynamic_cast<const UNTimeIntervalNotificationTrigger*>(trigger)) {
    const double step = interval->timeInterval();
    const double steps = std::max(1.0, std::floor((notBefore - fireDate) / step) + 1);
    return fireDate + steps * step;
  }
  if (auto* calendar = dynamic_cast<const UNCalendarNotificationTrigger*>(trigger)) {
    return calendar->nextTriggerDateAfter(notBefore);
  }
  return std::nullopt;
}

// A handler that passes on only its first call, from whichever thread.
template <typename... Args>
std::function<void(Args...)> onceOnly(std::function<void(Args...)> handler) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, handler = std::move(handler)](Args... args) {
    if (called->exchange(true)) return;
    if (handler) handler(args...);
  };
}

}  // namespace

void UNUserNotificationCenter::setApplicationStateProvider(std::function<bool()> isActive) {
  ApplicationState& state = applicationState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.isActive = std::move(isActive);
}

void UNUserNotificationCenter::deliverDueNotifications(std::function<void()> completion) {
  dispatch::async(queue_, [self = shared_from_this(), completion = std::move(completion)] {
    self->deliverDueOnQueue(completion);
  });
}

void UNUserNotificationCenter::deliverDueOnQueue(std::function<void()> completion) {
  const double now = platform::now();
  std::vector<UNNotificationPtr> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::uint64_t, int> occurrences;
    for (;;) {
      auto next = std::min_element(
          pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return a.fireDate != b.fireDate ? a.fireDate < b.fireDate : a.sequence < b.sequence;
          });
      if (next == pending_.end() || next->fireDate > now) break;
      due.push_back(std::make_shared<const UNNotification>(next->fireDate, next->request));
      // A request that missed many occurrences skips to the first after now.
      const bool caughtUp = ++occurrences[next->sequence] >= kMaxCatchUpOccurrences;
      auto following = nextFireDate(*next->request, next->fireDate,
                                    caughtUp ? std::max(now, next->fireDate) : next->fireDate);
      if (following) {
        next->fireDate = *following;
      } else {
        pending_.erase(next);
      }
    }
  }
  if (!due.empty()) {
    persist();
    if (applicationIsActive()) {
      for (const UNNotificationPtr& notification : due) present(notification);
    } else {
      recordDelivered(due, true);
    }
  }
  // Also waits for presentations asked before, such as those of requests
  // added for delivery at once.
  if (completion) presenting_.notify(queue_, completion);
}

void UNUserNotificationCenter::present(const UNNotificationPtr& notification) {
  presenting_.enter();
  auto decide = [self = shared_from_this(),
                 notification](UNNotificationPresentationOptions options) {
    dispatch::async(self->queue_, [self, notification, options] {
      constexpr UNNotificationPresentationOptions kShown = UNNotificationPresentationOptionList |
                                                           UNNotificationPresentationOptionBanner |
                                                           UNNotificationPresentationOptionAlert;
      const bool badge = options & UNNotificationPresentationOptionBadge;
      if (options & kShown) {
        self->recordDelivered({notification}, badge);
      } else if (badge && notification->request()->content()->badge()) {
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->badge_ = std::max<std::int64_t>(*notification->request()->content()->badge(), 0);
        }
        self->persist();
      }
      self->presenting_.leave();
    });
  };
  dispatch::async(
      deliveryQueue_,
      [self = shared_from_this(), notification,
       answer = onceOnly(std::function<void(UNNotificationPresentationOptions)>(decide))] {
        auto delegate = self->delegate();
        if (delegate && delegate->respondsTo(Selector::WillPresentNotification)) {
          delegate->willPresentNotification(self, notification, answer);
        } else {
          answer(UNNotificationPresentationOptionNone);
        }
      });
}

void UNUserNotificationCenter::recordDelivered(const std::vector<UNNotificationPtr>& notifications,
                                               bool applyBadge) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const UNNotificationPtr& notification : notifications) {
      const std::string& identifier = notification->request()->identifier();
      std::erase_if(delivered_, [&](const UNNotificationPtr& n) {
        return n->request()->identifier() == identifier;
      });
      delivered_.push_back(notification);
      const auto& badge = notification->request()->content()->badge();
      if (applyBadge && badge) badge_ = std::max<std::int64_t>(*badge, 0);
    }
  }
  persist();
}

void UNUserNotificationCenter::deliverResponse(UNNotificationResponsePtr response,
                                               std::function<void()> completion) {
  dispatch::async(queue_, [self = shared_from_this(), response = std::move(response),
                           completion = std::move(completion)] {
    if (response && response->notification()) {
      self->removeDelivered({response->notification()->request()->identifier()}, false);
    }
    dispatch::async(self->deliveryQueue_, [self, response, done = onceOnly(completion)] {
      auto delegate = self->delegate();
      if (response && delegate && delegate->respondsTo(Selector::DidReceiveNotificationResponse)) {
        delegate->didReceiveNotificationResponse(self, response, done);
      } else {
        done();
      }
    });
  });
}

void UNUserNotificationCenter::deliverOpenSettings(UNNotificationPtr notification) {
  dispatch::async(deliveryQueue_,
                  [self = shared_from_this(), notification = std::move(notification)] {
                    auto delegate = self->delegate();
                    if (delegate && delegate->respondsTo(Selector::OpenSettingsForNotification)) {
                      delegate->openSettingsForNotification(self, notification);
                    }
                  });
}

}  // namespace platform
