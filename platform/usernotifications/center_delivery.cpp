// The device's side of the centre: delivering what fell due, asking the
// delegate, and passing the user's responses on.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>

#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/fire_dates.h"
#include "platform/usernotifications/user_notification_center.h"

namespace platform {
namespace {

using Selector = UNUserNotificationCenterDelegate::Selector;

// The process-wide source of whether the application is active, shared by every centre and guarded
// by its own mutex rather than by any centre's lock.
struct ApplicationState {
  std::mutex mutex;
  std::function<bool()> isActive;
};

ApplicationState& applicationState() {
  // Leaking the object keeps it valid for calls that arrive during or after static destruction.
  static ApplicationState* const state = new ApplicationState;  // never destroyed
  return *state;
}

bool applicationIsActive() {
  // The provider is copied under the lock and called outside it, so a provider that takes its own
  // locks or sets a new provider cannot deadlock here; with no provider the application counts as
  // inactive.
  std::function<bool()> isActive;
  {
    ApplicationState& state = applicationState();
    std::lock_guard<std::mutex> lock(state.mutex);
    isActive = state.isActive;
  }
  return isActive && isActive();
}

// A handler that passes on only its first call, from whichever thread.
template <typename... Args>
std::function<void(Args...)> onceOnly(std::function<void(Args...)> handler) {
  // The flag is shared by every copy of the returned function, so copying the handler does not let
  // it pass on a second call.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, handler = std::move(handler)](Args... args) {
    // exchange makes exactly one caller see false, even when two threads call at once.
    if (called->exchange(true)) return;
    if (handler) handler(args...);
  };
}

}  // namespace

bool UNUserNotificationCenter::applicationIsActiveNow() { return applicationIsActive(); }

// A null provider makes every later check answer inactive.
void UNUserNotificationCenter::setApplicationStateProvider(std::function<bool()> isActive) {
  ApplicationState& state = applicationState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.isActive = std::move(isActive);
}

void UNUserNotificationCenter::deliverDueNotifications(std::function<void()> completion) {
  // The unanswered form: the pass records its change with a redo, and the completion hears neither
  // what fell due nor any error.
  dispatch::async(queue_, [self = shared_from_this(), completion = std::move(completion)] {
    self->deliverDueOnQueue(false, [completion](std::vector<UNNotificationPtr>, ErrorPtr) {
      if (completion) completion();
    });
  });
}

void UNUserNotificationCenter::deliverDueNotificationsAndReport(DeliveryReport report) {
  // The answered form: the report gets the notifications that fell due and the error of an
  // unreadable state or of the write that carries the pass.
  dispatch::async(queue_, [self = shared_from_this(), report = std::move(report)] {
    self->deliverDueOnQueue(true, [report](std::vector<UNNotificationPtr> fellDue, ErrorPtr error) {
      if (report) report(std::move(fellDue), std::move(error));
    });
  });
}

void UNUserNotificationCenter::getPendingFireDates(
    std::function<void(std::vector<std::pair<std::string, double>>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    // When the state is readable, requests that follow the wall clock are first moved to the
    // device's current zone, so the dates answered are the ones that would fire.
    if (self->stateReadableOnQueue()) {
      bool moved;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        moved = self->followDeviceTimeZoneLocked();
      }
      // The redo repeats the move, so a failed write that rebuilds memory from the stored state
      // moves the requests again.
      if (moved) self->changed([self = self.get()] { self->followDeviceTimeZoneLocked(); });
    }
    self->answerFromState<std::vector<std::pair<std::string, double>>>(
        [self = self.get()] {
          std::vector<std::pair<std::string, double>> dates;
          for (const Pending& p : self->pending_) {
            dates.emplace_back(p.request->identifier(), p.fireDate);
          }
          return dates;
        },
        completionHandler);
  });
}

// The caller holds mutex_. Requests with an empty zone do not follow the wall clock and stay put;
// the others keep their wall time in the new zone and take the first date after it, and those with
// no date left are removed. Removed requests also count as moved.
bool UNUserNotificationCenter::followDeviceTimeZoneLocked() {
  const std::string zone = environment::timeZone();
  bool moved = false;
  std::erase_if(pending_, [&](Pending& p) {
    if (p.zone.empty() || p.zone == zone) return false;
    moved = true;
    p.after = fire_dates::sameWallTime(p.after, p.zone, zone);
    p.zone = zone;
    const std::optional<double> next = fire_dates::first(*p.request, p.after);
    if (!next) return true;
    p.fireDate = *next;
    return false;
  });
  return moved;
}

void UNUserNotificationCenter::deliverDueOnQueue(bool answered, DeliveryReport done) {
  // Nothing falls due while the state or the permission cannot be read: what
  // is due now is delivered, late, once they can.
  if (ErrorPtr unreadable = readErrorOnQueue()) {
    // Only answered callers get the error; either way done runs after the commit already queued,
    // so it never overtakes an earlier completion.
    afterCommit(
        [done = std::move(done), error = answered ? unreadable : nullptr] { done({}, error); });
    return;
  }
  const double now = platform::now();
  std::vector<UNNotificationPtr> due;
  // Where each request that fell due went, by its sequence: its next date,
  // or none when it left the pending list.
  struct Move {
    std::uint64_t sequence;
    double latest;
    std::optional<double> next;
  };
  std::vector<Move> moves;
  bool anyChange;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    anyChange = followDeviceTimeZoneLocked();
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Requests due exactly now are delivered in this pass.
      if (it->fireDate > now) {
        ++it;
        continue;
      }
      anyChange = true;
      // However many occurrences were missed, the request shows once, with
      // the latest, as the phone does after it was off.
      const double latest = fire_dates::latestDue(*it->request, it->fireDate, now);
      due.push_back(std::make_shared<const UNNotification>(latest, it->request));
      // The next date comes after the latest occurrence and not before now.
      auto next = fire_dates::following(*it->request, latest, std::max(latest, now));
      // Recorded by sequence so the redo can find the same request again in a rebuilt list.
      moves.push_back({it->sequence, latest, next});
      if (next) {
        it->fireDate = *next;
        it->after = latest;
        ++it;
      } else {
        it = pending_.erase(it);
      }
    }
  }
  // Delivered in date order; requests with the same date keep their pending order.
  std::stable_sort(
      due.begin(), due.end(),
      [](const UNNotificationPtr& a, const UNNotificationPtr& b) { return a->date() < b->date(); });
  WriteOutcome written;
  if (anyChange && answered) {
    // An answered change has no redo: if the write fails, the pass is dropped with it and the
    // report carries the error.
    written = changedAnswered();
  } else if (anyChange) {
    // Made again by sequence: a request whose addition was undone is not
    // there to move.
    changed([this, moves = std::move(moves)] {
      // The zone move comes first, as it did in the pass, so the moves land on the dates they were
      // computed from.
      followDeviceTimeZoneLocked();
      for (const Move& move : moves) {
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& p) { return p.sequence == move.sequence; });
        if (it == pending_.end()) continue;
        if (move.next) {
          it->fireDate = *move.next;
          it->after = move.latest;
        } else {
          pending_.erase(it);
        }
      }
    });
  }
  // With an answered write, deliver holds presentations until the write is known.
  if (!due.empty()) deliver(due, written);
  // Also waits for presentations asked before, such as those of requests
  // added for delivery at once, and for their answers to reach the disk.
  presenting_.notify(
      queue_, [self = shared_from_this(), done = std::move(done), due = std::move(due), written] {
        self->afterCommit([done, due, written] { done(due, written ? *written : nullptr); });
      });
}

// nullopt, for a permission not yet asked or refused, means nothing is delivered at all, not even
// to the list; a provisional permission lists quietly without a badge.
std::optional<UNNotificationPresentationOptions> UNUserNotificationCenter::allowedPresentation() {
  // The presentation options stand in for what the phone's settings allow:
  // listing, the badge, and banners.
  UNNotificationPresentationOptions allowed = UNNotificationPresentationOptionNone;
  switch (authorizationStatusOnQueue()) {
    case UNAuthorizationStatus::Authorized:
    case UNAuthorizationStatus::Ephemeral:
      allowed = UNNotificationPresentationOptionList | UNNotificationPresentationOptionBanner |
                UNNotificationPresentationOptionAlert | UNNotificationPresentationOptionSound;
      if (authorizationOptionsOnQueue() & UNAuthorizationOptionBadge) {
        allowed |= UNNotificationPresentationOptionBadge;
      }
      break;
    case UNAuthorizationStatus::Provisional:
      allowed = UNNotificationPresentationOptionList;
      break;
    case UNAuthorizationStatus::NotDetermined:
    case UNAuthorizationStatus::Denied:
      return std::nullopt;
  }
  return allowed;
}

void UNUserNotificationCenter::deliver(const std::vector<UNNotificationPtr>& notifications,
                                       const WriteOutcome& written) {
  if (notifications.empty()) return;
  const auto allowed = allowedPresentation();
  if (!allowed) return;
  const bool applyBadge = *allowed & UNNotificationPresentationOptionBadge;
  // An inactive application's notifications go straight into the delivered list without asking the
  // delegate.
  if (!applicationIsActive()) {
    if (!written) {
      recordDelivered(notifications, applyBadge);
      return;
    }
    // Part of the pass's own change, and undone with it.
    std::lock_guard<std::mutex> lock(mutex_);
    // No redo is queued here, so a failed answered write drops these records along with the pass's
    // other changes.
    recordDeliveredLocked(notifications, applyBadge);
    return;
  }
  if (!written) {
    // Active and unanswered: each notification is put to the delegate at once.
    for (const UNNotificationPtr& notification : notifications) present(notification, *allowed);
    return;
  }
  // Nobody is shown what the disk has not taken.
  presenting_.enter();
  afterCommit([self = shared_from_this(), notifications, allowed = *allowed, written] {
    // A failed write presents nothing, since the pending change that made these due was dropped.
    if (!*written) {
      for (const UNNotificationPtr& notification : notifications) {
        self->present(notification, allowed);
      }
    }
    self->presenting_.leave();
  });
}

void UNUserNotificationCenter::present(const UNNotificationPtr& notification,
                                       UNNotificationPresentationOptions allowed) {
  presenting_.enter();
  // The delegate may answer from any thread, so its answer is applied back on queue_, where the
  // state is changed.
  auto decide = [self = shared_from_this(), notification,
                 allowed](UNNotificationPresentationOptions answer) {
    dispatch::async(self->queue_, [self, notification, answer, allowed] {
      constexpr UNNotificationPresentationOptions kShown = UNNotificationPresentationOptionList |
                                                           UNNotificationPresentationOptionBanner |
                                                           UNNotificationPresentationOptionAlert;
      // A quiet permission still lists what the application would show, in
      // the one way it allows.
      const bool shown = (answer & kShown) && (allowed & kShown);
      const bool badge = answer & allowed & UNNotificationPresentationOptionBadge;
      if (shown) {
        self->recordDelivered({notification}, badge);
      } else if (badge && notification->request()->content()->badge()) {
        auto setBadge = [self = self.get(), count = std::max<std::int64_t>(
                                                *notification->request()->content()->badge(), 0)] {
          self->badge_ = count;
        };
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          setBadge();
        }
        self->changed(std::move(setBadge));
      }
      self->presenting_.leave();
    });
  };
  // The delegate is asked on deliveryQueue_ and its answer passes only once; without a delegate
  // that responds, the answer is None: not shown and no badge.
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

// Applied at once, with a redo so a failed write lists them again.
void UNUserNotificationCenter::recordDelivered(const std::vector<UNNotificationPtr>& notifications,
                                               bool applyBadge) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recordDeliveredLocked(notifications, applyBadge);
  }
  // What was shown stays shown.
  changed([this, notifications, applyBadge] { recordDeliveredLocked(notifications, applyBadge); });
}

// The caller holds mutex_. An earlier notification with the same identifier is replaced and the
// new one goes to the end; the badge is set to, not added to, the content's count clamped at zero,
// so the last notification with a badge wins.
void UNUserNotificationCenter::recordDeliveredLocked(
    const std::vector<UNNotificationPtr>& notifications, bool applyBadge) {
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

void UNUserNotificationCenter::deliverResponse(UNNotificationResponsePtr response,
                                               std::function<void(ErrorPtr)> completion) {
  dispatch::async(queue_, [self = shared_from_this(), response = std::move(response),
                           completion = std::move(completion)] {
    // Only a caller with a completion gets an answered write and hears of errors.
    const bool answered = static_cast<bool>(completion);
    ErrorPtr error;
    WriteOutcome written;
    if (response && response->notification()) {
      const std::vector<std::string> identifiers = {
          response->notification()->request()->identifier()};
      if (!answered) {
        self->removeDelivered(identifiers, false);
      } else if (!self->stateReadableOnQueue()) {
        error = self->readErrorOnQueue();
      } else {
        // The removal is applied under the lock now; its write is answered, so a failure drops it
        // rather than redoing it.
        auto remove = self->deliveredRemoval(identifiers, false);
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          remove();
        }
        written = self->changedAnswered();
      }
    }
    // The application hears of it once the notification has left the list
    // on disk too.
    self->afterCommit([self, response, completion, error, written] {
      // An error is possible only in the answered form, so completion is never null here.
      ErrorPtr refused = error ? error : written ? *written : nullptr;
      if (refused) {
        completion(refused);
        return;
      }
      // The delegate may call its handler from any thread and more than once; the caller hears of
      // it once.
      auto done = onceOnly(std::function<void()>([completion] {
        if (completion) completion(nullptr);
      }));
      dispatch::async(self->deliveryQueue_, [self, response, done] {
        auto delegate = self->delegate();
        // A null response or a delegate that does not respond completes at once.
        if (response && delegate &&
            delegate->respondsTo(Selector::DidReceiveNotificationResponse)) {
          delegate->didReceiveNotificationResponse(self, response, done);
        } else {
          done();
        }
      });
    });
  });
}

void UNUserNotificationCenter::deliverOpenSettings(UNNotificationPtr notification) {
  // Only forwarded: no state changes and no commit is waited for; a delegate that does not respond
  // never hears of it.
  dispatch::async(deliveryQueue_,
                  [self = shared_from_this(), notification = std::move(notification)] {
                    auto delegate = self->delegate();
                    if (delegate && delegate->respondsTo(Selector::OpenSettingsForNotification)) {
                      delegate->openSettingsForNotification(self, notification);
                    }
                  });
}

}  // namespace platform
