/*
 * Carries out the centre's public calls: each one is queued on the serial queue_, changes the
 * in-memory state under mutex_, and marks that change for the group commit. A change marked with
 * changedAnswered() is undone if its write fails, and its caller receives the outcome. A change
 * marked with changed(redo) is applied again after a failed write. Completion handlers go through
 * afterCommit(), so they run only once the earlier changes have been written or have failed, and
 * in the order of the calls. Removals without a handler, and putBack(), block their caller in
 * onQueueAndPersisted() until the write has happened.
 */
#include "platform/usernotifications/user_notification_center.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/fire_dates.h"
#include "platform/usernotifications/request_rules.h"
#include "platform/usernotifications/state_codec.h"
#include "platform/usernotifications/state_json.h"
#include "platform/usernotifications/un_error.h"

namespace platform {
namespace {

// The process-wide centre and the device root it was made for; mutex guards both fields.
struct Current {
  std::mutex mutex;
  std::shared_ptr<UNUserNotificationCenter> instance;
  std::filesystem::path deviceRoot;
};

// Allocated once and never freed, so the reference stays valid through static destruction.
Current& current() {
  // Never destroyed: queues may still ask for the centre while the process exits.
  static Current* const state = new Current;
  return *state;
}

// How deep a request lies in the state file: in its entry of the "pending"
// or "delivered" list of the document.
constexpr int kRequestDepth = 3;

// Why a request cannot be stored, or "" when it can.
std::string unstorableReason(const UNNotificationRequest& request) {
  // Encodes the request as the state file would store it and asks state_json whether that value
  // could be written at request depth, so an add is refused before anything changes rather than
  // failing at the later write.
  std::string why;
  if (state_json::isWritable(un_codec::encodeRequest(request), kRequestDepth, &why)) return "";
  return why;
}

// Checks run in order: a missing request, then the request rules, then whether the user info can
// be stored. Only the last one reports a JSON write error instead of a UNErrorDomain code.
ErrorPtr validate(const UNNotificationRequestPtr& request) {
  if (!request) {
    return makeUNError(UNErrorCodeNotificationInvalidNoContent, "The request is missing");
  }
  if (ErrorPtr refusal = un_rules::requestRefusal(*request)) return refusal;
  const std::string why = unstorableReason(*request);
  if (!why.empty()) {
    return makeError(
        json::kErrorDomain, json::kWriteErrorCode,
        format("The user info of request %@ cannot be stored: %@", request->identifier(), why));
  }
  return nullptr;
}

}  // namespace

// The device root is read on every call. When it differs from the one recorded, a new centre is
// built and reads that device's file; holders of the old centre keep it alive.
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

// Only the instance is dropped. Because it is now null, the next currentNotificationCenter()
// builds a new centre even for the same root.
void UNUserNotificationCenter::resetCurrentForTesting() {
  Current& state = current();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.instance.reset();
}

std::filesystem::path UNUserNotificationCenter::stateFile(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "usernotifications.json";
}

// strtol reads the leading digits, so "16.4" gives 16 and "15.7" gives 15; an empty or non-numeric
// version gives 0, which counts as unsupported.
bool UNUserNotificationCenter::supportsBadgeCount() {
  // The major number of "major.minor".
  return std::strtol(environment::systemVersion().c_str(), nullptr, 10) >= 16;
}

UNUserNotificationCenter::UNUserNotificationCenter(std::filesystem::path deviceRoot, Access access)
    : deviceRoot_(std::move(deviceRoot)),
      stateFile_(stateFile(deviceRoot_)),
      access_(access),
      queue_(dispatch::createSerialQueue(kQueueLabel)),
      deliveryQueue_(dispatch::createSerialQueue(kDeliveryQueueLabel)) {
  // A read-only centre leaves leftover temporary files where they are, because it must not touch
  // the disk.
  if (access_ == Access::ReadWrite) {
    removeStaleTemporaryFiles(stateFile_);
    removeStaleTemporaryFiles(deviceNotificationSettingsFile(deviceRoot_));
  }
  // reloadLocked() expects mutex_ to be held, even though no other thread can see the centre yet.
  std::lock_guard<std::mutex> lock(mutex_);
  reloadLocked();
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null once the application has released its delegate.
  return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(
    std::weak_ptr<UNUserNotificationCenterDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

// --- Authorisation ---

UNAuthorizationStatus UNUserNotificationCenter::authorizationStatusOnQueue() {
  // The settings file is read again on every query, so a change made by another process is seen.
  return deviceAuthorizationStatus(deviceRoot_);
}

UNAuthorizationOptions UNUserNotificationCenter::authorizationOptionsOnQueue() {
  const auto record = deviceAuthorizationRecord(deviceRoot_);
  // With no recorded authorization, the options are empty rather than an error.
  return record ? record->options : UNAuthorizationOptionNone;
}

void UNUserNotificationCenter::requestAuthorization(
    UNAuthorizationOptions options, std::function<void(bool, ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), options, completionHandler] {
    // Every outcome goes through afterCommit(), so this answer comes after the completions of
    // writes queued before it.
    auto complete = [self, completionHandler](bool granted, ErrorPtr error) {
      self->afterCommit([completionHandler, granted, error] {
        if (completionHandler) completionHandler(granted, error);
      });
    };
    // An answer nobody could read is no answer, and its record must not be
    // written over.
    if (ErrorPtr unreadable = deviceSettingsReadError(self->deviceRoot_)) {
      // While the settings file cannot be read, nothing is recorded, so an unreadable record is
      // never overwritten.
      complete(false, unreadable);
      return;
    }
    const UNAuthorizationAnswer answer = deviceAuthorizationAnswer(self->deviceRoot_);
    if (answer == UNAuthorizationAnswer::Error) {
      complete(false, makeUNError(UNErrorCodeNotificationsNotAllowed,
                                  "Notifications are not allowed for this application"));
      return;
    }
    // Any answer other than Granted or Provisional maps to Denied; Error was handled above.
    const UNAuthorizationStatus status =
        answer == UNAuthorizationAnswer::Granted       ? UNAuthorizationStatus::Authorized
        : answer == UNAuthorizationAnswer::Provisional ? UNAuthorizationStatus::Provisional
                                                       : UNAuthorizationStatus::Denied;
    // The user's answer counts only once the system has it on record: the
    // status goes on following what was recorded.
    ErrorPtr error;
    // A read-only centre skips recording but still answers with the device's decision.
    if (self->access_ == Access::ReadWrite &&
        !recordDeviceAuthorization(self->deviceRoot_, status, options, &error)) {
      log("UNUserNotificationCenter: could not record the permission: %@",
          error->localizedDescription());
      complete(false, error);
      return;
    }
    // granted is true for both Authorized and Provisional.
    complete(status != UNAuthorizationStatus::Denied, nullptr);
  });
}

void UNUserNotificationCenter::getNotificationSettings(
    std::function<void(UNNotificationSettingsPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    // Status and options come from two separate reads of the settings file.
    const UNAuthorizationStatus status = self->authorizationStatusOnQueue();
    const UNAuthorizationOptions options = self->authorizationOptionsOnQueue();
    auto settings =
        std::make_shared<const UNNotificationSettings>(notificationSettingsFor(status, options));
    self->afterCommit([completionHandler, settings] {
      if (completionHandler) completionHandler(settings);
    });
  });
}

// --- Pending requests ---

ErrorPtr UNUserNotificationCenter::addOnQueue(const UNNotificationRequestPtr& request,
                                              WriteOutcome* written,
                                              std::function<void()>* presentOnceStored) {
  // An injected test failure for this identifier wins over every other check, but only for a
  // non-null request.
  if (request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto failure = addFailures_.find(request->identifier());
    if (failure != addFailures_.end()) return failure->second;
  }
  if (ErrorPtr error = validate(request)) return error;
  // Validation comes first, so an invalid request is refused even while the state file is
  // unreadable.
  if (!stateReadableOnQueue()) return readErrorOnQueue();

  const double now = platform::now();
  if (fire_dates::isImmediate(*request)) {
    // Shown now or never: not while the permission cannot be read.
    if (ErrorPtr error = readErrorOnQueue()) return error;
    const auto notification = std::make_shared<const UNNotification>(now, request);
    const auto allowed = allowedPresentation();
    const bool presented = allowed && applicationIsActiveNow();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An immediate request with the identifier of a pending one still removes that pending
      // request.
      std::erase_if(pending_, [&](const Pending& p) {
        return p.request->identifier() == request->identifier();
      });
      // In the background it joins the list with the addition itself, and
      // goes if the addition is undone.
      if (allowed && !presented) {
        // The badge is applied only when the permission allows the badge option. This is recorded
        // inside the answered change, so a failed write removes it from the list again.
        recordDeliveredLocked({notification}, *allowed & UNNotificationPresentationOptionBadge);
      }
    }
    *written = changedAnswered();
    if (presented) {
      // The enter() is paired with the leave() in the closure, which runs after the commit. A
      // presentation is shown only when *written is null, meaning the request reached disk; when
      // the write failed, the closure still calls leave().
      presenting_.enter();
      *presentOnceStored = [self = shared_from_this(), notification, allowed = *allowed,
                            written = *written] {
        if (!*written) self->present(notification, allowed);
        self->presenting_.leave();
      };
    }
    return nullptr;
  }
  // nullopt means the trigger never matches again. The older pending request with this identifier
  // is still removed below, and nothing takes its place.
  const std::optional<double> fireDate = fire_dates::first(*request, now);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wall-clock requests are moved to the device's current zone before the cap below compares
    // fire dates.
    followDeviceTimeZoneLocked();
    std::erase_if(pending_, [&](const Pending& p) {
      return p.request->identifier() == request->identifier();
    });
    if (fireDate) {
      // Only wall-clock triggers record a zone; an empty zone marks absolute time.
      const std::string zone =
          fire_dates::followsWallClock(*request) ? environment::timeZone() : std::string();
      // after is set to now, the moment this first fire date was computed from.
      pending_.push_back({request, *fireDate, nextSequence_++, now, zone});
    }
    // Over the cap, the pending list is sorted soonest first, with ties broken by the unique
    // sequence, and the tail is cut. It is then re-sorted by sequence to restore addition order.
    // With 64 pending, adding a 65th that fires latest drops that new request itself.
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
  *written = changedAnswered();
  return nullptr;
}

void UNUserNotificationCenter::addNotificationRequest(
    UNNotificationRequestPtr request, std::function<void(ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), request, completionHandler] {
    WriteOutcome written;
    std::function<void()> presentOnceStored;
    ErrorPtr error = self->addOnQueue(request, &written, &presentOnceStored);
    // The immediate presentation runs before the completion handler, so the caller hears "done"
    // after the notification was offered.
    self->afterCommit([completionHandler, error, written, presentOnceStored] {
      if (presentOnceStored) presentOnceStored();
      // The validation error takes precedence; otherwise the handler gets the write outcome, where
      // null means stored.
      if (completionHandler) completionHandler(error ? error : written ? *written : nullptr);
    });
  });
}

void UNUserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<UNNotificationRequestPtr>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    // Called to retry reading the file. The answer comes from memory either way, which is empty
    // while the file stays unreadable.
    self->stateReadableOnQueue();
    self->answerFromState<std::vector<UNNotificationRequestPtr>>(
        [self = self.get()] {
          std::vector<UNNotificationRequestPtr> requests;
          for (const Pending& p : self->pending_) requests.push_back(p.request);
          return requests;
        },
        completionHandler);
  });
}

// A task that is already on the queue cannot wait for that queue without deadlocking, so it writes
// at once instead.
void UNUserNotificationCenter::onQueueAndPersisted(dispatch::Task task) {
  // The system keeps a change once asked, even if the application dies the
  // moment after; here the centre lives in the application, so the caller
  // waits until the change is on disk. The centre's queue waits for no one:
  // called there, it writes at once.
  if (queue_->isCurrent()) {
    task();
    writeIfChanged();
    return;
  }
  dispatch::Semaphore written(0);
  dispatch::async(queue_, [self = shared_from_this(), task = std::move(task), written] {
    task();
    // The semaphore is signalled only after this change's commit has finished, whether it
    // succeeded or failed.
    self->afterCommit([written] { written.signal(); });
  });
  written.wait();
}

void UNUserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(
    std::vector<std::string> identifiers, std::function<void(ErrorPtr)> completionHandler) {
  // This closure serves both as the change and as the redo that applies it again after a failed
  // write; it always runs with mutex_ held.
  auto remove = [self = this,
                 gone = std::set<std::string>(identifiers.begin(), identifiers.end())] {
    std::erase_if(self->pending_,
                  [&](const Pending& p) { return gone.count(p.request->identifier()) != 0; });
  };
  if (completionHandler) {
    removeAnswered(std::move(remove), std::move(completionHandler));
    return;
  }
  onQueueAndPersisted([self = shared_from_this(), remove = std::move(remove)] {
    if (!self->stateReadableOnQueue()) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      remove();
    }
    // The removal is unanswered: after a failed write it is applied again to the on-disk state and
    // goes out with the next write.
    self->changed(remove);
  });
}

void UNUserNotificationCenter::removeAnswered(std::function<void()> remove,
                                              std::function<void(ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), remove = std::move(remove),
                           completionHandler = std::move(completionHandler)] {
    ErrorPtr error;
    WriteOutcome written;
    if (!self->stateReadableOnQueue()) {
      error = self->readErrorOnQueue();
    } else {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        remove();
      }
      // Written even when nothing matched: an earlier removal of the same
      // notification may still wait in memory, and the answer is about the
      // disk.
      written = self->changedAnswered();
    }
    self->afterCommit([completionHandler, error, written] {
      // Precedence: the unreadable-file error, then the write outcome, with null meaning the
      // removal is on disk.
      completionHandler(error ? error : written ? *written : nullptr);
    });
  });
}

void UNUserNotificationCenter::takePendingNotificationRequestsWithIdentifiers(
    std::vector<std::string> identifiers, std::vector<std::string> replacing,
    std::function<void(ErrorPtr, PutBack)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(),
                           gone = std::set<std::string>(identifiers.begin(), identifiers.end()),
                           kept = std::set<std::string>(replacing.begin(), replacing.end()),
                           completionHandler = std::move(completionHandler)] {
    ErrorPtr error;
    WriteOutcome written;
    auto taken = std::make_shared<PutBack>();
    if (!self->stateReadableOnQueue()) {
      error = self->readErrorOnQueue();
    } else {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // The snapshot is taken before erasing. An identifier found in both sets counts as
        // removed, not replaced, because of the else-if.
        for (const Pending& p : self->pending_) {
          const std::string& id = p.request->identifier();
          if (gone.count(id)) {
            taken->removed_.push_back(p);
          } else if (kept.count(id)) {
            taken->replaced_.push_back(p);
          }
        }
        std::erase_if(self->pending_,
                      [&](const Pending& p) { return gone.count(p.request->identifier()) != 0; });
      }
      // As the answered removal: written even when nothing matched.
      if (!gone.empty()) written = self->changedAnswered();
    }
    self->afterCommit([self, completionHandler, error, written, taken] {
      ErrorPtr answer = error ? error : written ? *written : nullptr;
      // On failure, removed requests that the last known file still holds are dropped from what
      // was taken, because for them the removal was undone. replaced_ is cleared, since nothing
      // replaced them.
      if (answer) {
        // Only what the file no longer holds was taken: a removal that was
        // undone took nothing, and a request of it delivered by the passes
        // made again after the failure must not come back.
        std::lock_guard<std::mutex> lock(self->mutex_);
        std::erase_if(taken->removed_, [&](const Pending& p) {
          return std::any_of(
              self->stored_.pending.begin(), self->stored_.pending.end(),
              [&](const Pending& s) { return s.request->identifier() == p.request->identifier(); });
        });
        taken->replaced_.clear();
      }
      completionHandler(std::move(answer), std::move(*taken));
    });
  });
}

void UNUserNotificationCenter::putBackLocked(const PutBack& taken,
                                             const std::set<std::string>& withdrawn) {
  // pendingIds tracks which identifiers are pending as each step changes the list, so a request
  // never returns alongside a request with the same identifier.
  std::set<std::string> pendingIds;
  for (const Pending& p : pending_) pendingIds.insert(p.request->identifier());
  std::vector<const Pending*> returning;
  for (const Pending& p : taken.replaced_) {
    const std::string& id = p.request->identifier();
    // A replaced request comes back only if its replacement was withdrawn and is still pending. If
    // the replacement has already gone, the replaced request stays gone.
    if (withdrawn.count(id) && pendingIds.count(id)) returning.push_back(&p);
  }
  std::erase_if(pending_, [&](const Pending& p) {
    if (!withdrawn.count(p.request->identifier())) return false;
    pendingIds.erase(p.request->identifier());
    return true;
  });
  // Removed requests return only when nothing with their identifier is pending after the
  // withdrawal.
  for (const Pending& p : taken.removed_) {
    if (!pendingIds.count(p.request->identifier())) returning.push_back(&p);
  }
  // std::min keeps the unsigned subtraction from wrapping when pending_ already exceeds the cap.
  // With 62 pending and 3 returning, room is 2, and the two that fire soonest return.
  const std::size_t room = kMaxPendingRequests - std::min(kMaxPendingRequests, pending_.size());
  if (returning.size() > room) {
    std::sort(returning.begin(), returning.end(), [](const Pending* a, const Pending* b) {
      return a->fireDate != b->fireDate ? a->fireDate < b->fireDate : a->sequence < b->sequence;
    });
    returning.resize(room);
  }
  for (const Pending* p : returning) {
    // If an identifier appears twice in returning, only the first is inserted; replaced requests
    // were queued before removed ones.
    if (!pendingIds.insert(p->request->identifier()).second) continue;
    // pending_ is in order of addition, which is the order of the sequence.
    auto place = std::upper_bound(
        pending_.begin(), pending_.end(), p->sequence,
        [](std::uint64_t sequence, const Pending& other) { return sequence < other.sequence; });
    pending_.insert(place, *p);
  }
}

void UNUserNotificationCenter::putBack(PutBack taken, std::vector<std::string> withdrawn) {
  // Nothing to undo means no task and no write, so the caller does not block.
  if (taken.empty() && withdrawn.empty()) return;
  auto restore = [self = this, taken = std::move(taken),
                  withdrawn = std::set<std::string>(withdrawn.begin(), withdrawn.end())] {
    self->putBackLocked(taken, withdrawn);
  };
  onQueueAndPersisted([self = shared_from_this(), restore = std::move(restore)] {
    if (!self->stateReadableOnQueue()) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      restore();
    }
    // The restore is unanswered: if the disk refuses it, it is applied again to the on-disk state
    // and retried with later writes.
    self->changed(restore);
  });
}

void UNUserNotificationCenter::removeAllPendingNotificationRequests() {
  onQueueAndPersisted([self = shared_from_this()] {
    if (!self->stateReadableOnQueue()) return;
    // The same closure clears memory now and acts as the redo after a failed write.
    auto remove = [self = self.get()] { self->pending_.clear(); };
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      remove();
    }
    self->changed(remove);
  });
}

void UNUserNotificationCenter::setAddFailureForIdentifierForTesting(const std::string& identifier,
                                                                    ErrorPtr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null error lifts an earlier refusal instead of storing null.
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
    self->stateReadableOnQueue();
    self->answerFromState<std::vector<UNNotificationPtr>>(
        [self = self.get()] { return self->delivered_; }, completionHandler);
  });
}

std::function<void()> UNUserNotificationCenter::deliveredRemoval(
    const std::vector<std::string>& identifiers, bool all) {
  // With all set, the identifiers are ignored and every delivered notification goes.
  return [this, all, gone = std::set<std::string>(identifiers.begin(), identifiers.end())] {
    std::erase_if(delivered_, [&](const UNNotificationPtr& n) {
      return all || gone.count(n->request()->identifier()) != 0;
    });
  };
}

void UNUserNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers,
                                               bool all) {
  // Runs on the queue. While the file is unreadable the removal is dropped rather than kept for
  // later.
  if (!stateReadableOnQueue()) return;
  auto remove = deliveredRemoval(identifiers, all);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remove();
  }
  changed(std::move(remove));
}

void UNUserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(
    std::vector<std::string> identifiers, std::function<void(ErrorPtr)> completionHandler) {
  if (completionHandler) {
    removeAnswered(deliveredRemoval(identifiers, false), std::move(completionHandler));
    return;
  }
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
  // Keying by identifier keeps the later of two duplicates, skips null entries, and leaves the set
  // in identifier order. This happens on the caller's thread before queueing.
  std::map<std::string, UNNotificationCategoryPtr> byIdentifier;
  for (auto& category : categories) {
    if (category) byIdentifier[category->identifier()] = category;
  }
  std::vector<UNNotificationCategoryPtr> set;
  for (auto& [identifier, category] : byIdentifier) set.push_back(category);
  // Unlike the removals, this returns without waiting for the write.
  dispatch::async(queue_, [self = shared_from_this(), set = std::move(set)] {
    // While the state file is unreadable, the new set is discarded, not kept for later.
    if (!self->stateReadableOnQueue()) return;
    // The set is captured by value, so the redo can assign it again after a failed write.
    auto replace = [self = self.get(), set] { self->categories_ = set; };
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      replace();
    }
    self->changed(std::move(replace));
  });
}

void UNUserNotificationCenter::getNotificationCategories(
    std::function<void(std::vector<UNNotificationCategoryPtr>)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), completionHandler] {
    self->stateReadableOnQueue();
    self->answerFromState<std::vector<UNNotificationCategoryPtr>>(
        [self = self.get()] { return self->categories_; }, completionHandler);
  });
}

// --- Badge ---

void UNUserNotificationCenter::setBadgeCount(std::int64_t count,
                                             std::function<void(ErrorPtr)> completionHandler) {
  dispatch::async(queue_, [self = shared_from_this(), count, completionHandler] {
    ErrorPtr error;
    WriteOutcome written;
    // The checks run in order: OS version, then the count's validity, then whether the file is
    // readable, so an old device reports unsupported even for a negative count.
    if (!supportsBadgeCount()) {
      error = makeError(UNFeatureUnsupportedErrorDomain, UNFeatureUnsupportedErrorCode,
                        format("setBadgeCount is available from iOS 16.0; this device runs iOS %@",
                               environment::systemVersion()));
    } else if (ErrorPtr refusal = un_rules::badgeCountRefusal(count)) {
      error = std::move(refusal);
    } else if (!self->stateReadableOnQueue()) {
      error = self->readErrorOnQueue();
    } else {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->badge_ = count;
      }
      // An answered change: a failed write restores the badge the disk holds.
      written = self->changedAnswered();
    }
    self->afterCommit([completionHandler, error, written] {
      if (completionHandler) completionHandler(error ? error : written ? *written : nullptr);
    });
  });
}

std::int64_t UNUserNotificationCenter::badgeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads memory, which already holds a badge whose write is still under way.
  return badge_;
}

}  // namespace platform
