// UNUserNotificationCenter: the system's notification centre for this
// application, played by the simulated device.
//
// It keeps the pending requests, the delivered notifications, the categories,
// the authorisation and the badge, and persists them after every change in
// <device>/system/usernotifications.json (written atomically and durably), so
// a relaunch, or `sim` in another process, sees what the last run left. The
// file is tagged JSON (tagged_json.h) of {"version": 1, "pending": [{"request",
// "fireDate", "sequence"}], "delivered": [{"date", "request"}], "categories",
// "authorization": {"requested", "options", "status"}, "badge"}, the objects
// in the form of state_codec.h. A file that cannot be read is renamed aside
// (".corrupt-..."), logged, and the centre starts empty.
//
// Pending requests. Adding a request whose identifier is pending replaces it.
// A request without a trigger, or with a push trigger, is delivered at once.
// A calendar trigger that matches no future date is accepted and never fires.
// At most kMaxPendingRequests are kept: those that fire soonest (on a tie the
// earlier added); the rest are dropped silently, the new one included.
//
// Delivery. deliverDueNotifications() delivers every pending request whose
// date has come, in date order, each occurrence dated when it fell due (a
// repeating request that missed several occurrences delivers each, at most
// kMaxCatchUpOccurrences in one call). With the application active (the
// application-state provider says so) the delegate's willPresent method is
// asked, and the notification joins the delivered list only when the answer
// holds list, banner or alert; without a delegate that answers, it is not
// shown. Otherwise it joins the list directly. A delivered notification
// replaces an earlier one with the same identifier; the list is oldest first.
// A content badge becomes the application's badge on delivery (in the
// foreground only with the badge option). One-shot requests leave the pending
// list; repeating ones move to their next date in the device's calendar.
//
// Authorisation comes from the device (device_settings.h). Delivery does not
// depend on it: what the user allows is not simulated past the settings.
//
// Threads: every method may be called on any thread and returns without
// waiting, except the removals, which return once the change is on disk (the
// system keeps what it was asked even if the application dies right after;
// the centre's queue never waits, so this cannot deadlock). The work is done
// in order of the calls on the centre's serial
// queue (kQueueLabel), and every completion handler runs there, never on the
// caller's thread. The delegate is called on the delivery queue
// (kDeliveryQueueLabel), so it may itself wait for the centre's answers. No
// lock is held while a completion, the delegate or the application-state
// provider runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/usernotifications/center_delegate.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/notification_category.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/notification_response.h"
#include "platform/usernotifications/notification_settings.h"

namespace platform {

class UNUserNotificationCenter : public std::enable_shared_from_this<UNUserNotificationCenter> {
 public:
  static constexpr std::size_t kMaxPendingRequests = 64;
  static constexpr int kMaxCatchUpOccurrences = 64;
  static constexpr const char* kQueueLabel = "platform.usernotifications.center";
  static constexpr const char* kDeliveryQueueLabel = "platform.usernotifications.delivery";

  // The centre of the current device, made on first use; a new one (reading
  // the state file) when the device directory has changed since.
  static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();
  // Forgets the current centre, so the next call reads the state file again,
  // as a relaunch would. Let the old centre's work finish first.
  static void resetCurrentForTesting();

  static std::filesystem::path stateFile(const std::filesystem::path& deviceRoot);

  // Whether the application is active; asked on the centre's queue at each
  // delivery. Until it is set the application counts as not active.
  static void setApplicationStateProvider(std::function<bool()> isActive);

  // setBadgeCount() exists from iOS 16.0 (environment::systemVersion()).
  static bool supportsBadgeCount();

  // A centre over <deviceRoot>/system; reads the state file. The application
  // uses currentNotificationCenter(); `sim` may make one for any device.
  explicit UNUserNotificationCenter(std::filesystem::path deviceRoot);
  UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
  UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

  // Held weakly: a delegate that goes away is simply not called.
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate);

  // Asks the device's answer. granted is true for an authorised or
  // provisional answer; an error answer gives UNErrorCodeNotificationsNotAllowed.
  void requestAuthorization(UNAuthorizationOptions options,
                            std::function<void(bool granted, ErrorPtr error)> completionHandler);
  void getNotificationSettings(std::function<void(UNNotificationSettingsPtr)> completionHandler);

  // Fails (UNErrorDomain) for a null request, a time-interval trigger whose
  // interval is not positive, or under 60 seconds when repeating, and a user
  // info that cannot be stored; then nothing changes.
  void addNotificationRequest(UNNotificationRequestPtr request,
                              std::function<void(ErrorPtr)> completionHandler = {});
  // In the order they were added.
  void getPendingNotificationRequests(
      std::function<void(std::vector<UNNotificationRequestPtr>)> completionHandler);
  void removePendingNotificationRequestsWithIdentifiers(std::vector<std::string> identifiers);
  void removeAllPendingNotificationRequests();

  // Oldest first.
  void getDeliveredNotifications(
      std::function<void(std::vector<UNNotificationPtr>)> completionHandler);
  void removeDeliveredNotificationsWithIdentifiers(std::vector<std::string> identifiers);
  void removeAllDeliveredNotifications();

  // Replaces the whole set; of two categories with one identifier the later
  // is kept. Read back in identifier order.
  void setNotificationCategories(std::vector<UNNotificationCategoryPtr> categories);
  void getNotificationCategories(
      std::function<void(std::vector<UNNotificationCategoryPtr>)> completionHandler);

  // Below iOS 16.0 fails with UNFeatureUnsupportedErrorCode; a negative count
  // fails with UNErrorCodeBadgeInputInvalid. 0 clears the badge.
  void setBadgeCount(std::int64_t count, std::function<void(ErrorPtr)> completionHandler = {});
  // The badge as the device shows it now (0: none).
  std::int64_t badgeCount() const;

  // --- The device's side ---

  // Delivers what has fallen due (see above). `completion`, when given, runs
  // on the centre's queue once every notification delivered so far has been
  // decided: at once in the background, after the delegate's answers in the
  // foreground (never, while a delegate keeps an answer back).
  void deliverDueNotifications(std::function<void()> completion = {});
  // The user acted on a delivered notification: it leaves the delivered list
  // and the delegate's didReceive method is called. `completion` runs once
  // the delegate has called its handler (at once when no delegate answers).
  void deliverResponse(UNNotificationResponsePtr response, std::function<void()> completion = {});
  // The user asked for the application's notification settings.
  void deliverOpenSettings(UNNotificationPtr notification);

  // From now on adding a request with `identifier` fails with `error`; a
  // null error lifts the refusal.
  void setAddFailureForIdentifierForTesting(const std::string& identifier, ErrorPtr error);

 private:
  struct Pending {
    UNNotificationRequestPtr request;
    double fireDate;
    std::uint64_t sequence;
  };

  void load();
  // Writes the state as it is now. Call on the centre's queue, without mutex_.
  void persist();
  Value snapshotLocked() const;

  ErrorPtr addOnQueue(const UNNotificationRequestPtr& request);
  void deliverDueOnQueue(std::function<void()> completion);
  // Asks the delegate how to show `notification`, then records the answer.
  void present(const UNNotificationPtr& notification);
  void recordDelivered(const std::vector<UNNotificationPtr>& notifications, bool applyBadge);
  void removeDelivered(const std::vector<std::string>& identifiers, bool all);
  // Runs `task` on the queue and returns when it has run.
  void onQueueAndPersisted(dispatch::Task task);
  UNAuthorizationStatus authorizationStatusOnQueue();

  const std::filesystem::path deviceRoot_;
  const std::filesystem::path stateFile_;
  const dispatch::QueuePtr queue_;
  const dispatch::QueuePtr deliveryQueue_;
  // Foreground presentations whose answer has not been recorded yet.
  dispatch::Group presenting_;

  mutable std::mutex mutex_;
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
  std::vector<Pending> pending_;  // In order of addition.
  std::uint64_t nextSequence_ = 1;
  std::vector<UNNotificationPtr> delivered_;
  std::vector<UNNotificationCategoryPtr> categories_;
  bool authorizationRequested_ = false;
  UNAuthorizationOptions authorizationOptions_ = UNAuthorizationOptionNone;
  UNAuthorizationStatus authorizationStatus_ = UNAuthorizationStatus::NotDetermined;
  std::int64_t badge_ = 0;
  std::map<std::string, ErrorPtr> addFailures_;
};

using UNUserNotificationCenterPtr = std::shared_ptr<UNUserNotificationCenter>;

}  // namespace platform
