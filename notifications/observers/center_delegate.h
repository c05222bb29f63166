// ChimelyCoreUNUserNotificationCenter: the process-wide delegate of the
// current notification centre. For the module's own notifications (those whose
// user info holds "__chimely_notification") it decides the foreground
// presentation, turns responses into core events, remembers the last press as
// the initial notification, and tops the rolling window up when a rolling
// occurrence is presented or answered. Everything else goes to the delegate
// that stood in the centre before it (originalDelegate), which it replaces at
// every re-chain; only the last displaced delegate is remembered.
//
// Threads:
// - willPresentNotification, didReceiveNotificationResponse and
//   openSettingsForNotification run on the thread the centre calls them on
//   (its delivery queue).
// - rechainUserNotificationCenterDelegate/observe, markInitialNotificationGathered
//   and getInitialNotification are called from the main thread (the module's
//   operations, the lifecycle observer). Re-chaining holds this object's
//   recursive monitor for its whole sequence, so two re-chains never
//   interleave; under it, it reads and sets the centre's delegate and asks
//   the displaced delegate's respondsTo(), and calls nothing else.
// - The original delegate and its capability bits are one record, replaced
//   whole (under the monitor) and read whole (without it): a delegate method
//   forwards only to the delegate whose own bits say it answers.
// - The accessors may be called on any thread; the remaining properties are
//   individually atomic, never guarded together.
// - Apart from re-chaining's calls above, no lock is held while another
//   object's method or a completion runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/center_delegate.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/user_notification_center.h"

class ChimelyCoreUNUserNotificationCenter
    : public platform::UNUserNotificationCenterDelegate,
      public std::enable_shared_from_this<ChimelyCoreUNUserNotificationCenter> {
 public:
  using Center = platform::UNUserNotificationCenter;
  using CenterPtr = std::shared_ptr<Center>;
  using InitialNotificationBlock = std::function<void(platform::ErrorPtr, platform::Value)>;

  // How a notification that is not the module's is shown when no original
  // delegate decides: badge, sound, list and banner.
  static constexpr platform::UNNotificationPresentationOptions kDefaultPresentationOptions = 27;

  // Bits of originalDelegateRespondsTo(): which methods of the original
  // delegate may be called.
  enum OriginalDelegateRespondsTo : std::uint8_t {
    RespondsToWillPresent = 1,
    RespondsToDidReceiveResponse = 2,
    RespondsToOpenSettings = 4,
  };
  // One byte for the whole process (kept by its one instance, beside the
  // delegate it describes), recomputed at every re-chain.
  static std::uint8_t originalDelegateRespondsTo();

  // The original delegate with the bits computed for it.
  struct OriginalDelegateRecord {
    std::shared_ptr<platform::UNUserNotificationCenterDelegate> delegate;
    std::uint8_t respondsTo = 0;
  };

  static std::shared_ptr<ChimelyCoreUNUserNotificationCenter> instance();

  ChimelyCoreUNUserNotificationCenter(const ChimelyCoreUNUserNotificationCenter&) = delete;
  ChimelyCoreUNUserNotificationCenter& operator=(const ChimelyCoreUNUserNotificationCenter&) =
      delete;

  // Makes this object the current centre's delegate, keeping the one it
  // displaces as originalDelegate; when it already is the delegate only the
  // capability bits are recomputed.
  void rechainUserNotificationCenterDelegate();
  void observe();
  void refreshOriginalDelegateSelectorFlags();

  void markInitialNotificationGathered();
  // Answers the waiting initial-notification request once launch has
  // finished: with the last press detail (which is then forgotten) when the
  // last response was to one of the module's notifications with an "id",
  // otherwise with nothing.
  void getInitialNotification();

  // The identifier is a rolling internal one, or "__chimely_trigger" holds a
  // rolling timestamp trigger.
  static bool isRollingTimestampNotificationRequest(
      const platform::UNNotificationRequestPtr& request);
  // Tops the rolling window up; a failure is only logged.
  void topUpRollingTimestampTriggersForLifecycleEvent(const std::string& eventName);

  // The centre delegate.
  bool respondsTo(Selector selector) const override;
  void willPresentNotification(
      const CenterPtr& center, const platform::UNNotificationPtr& notification,
      std::function<void(platform::UNNotificationPresentationOptions)> completionHandler) override;
  void didReceiveNotificationResponse(const CenterPtr& center,
                                      const platform::UNNotificationResponsePtr& response,
                                      std::function<void()> completionHandler) override;
  void openSettingsForNotification(const CenterPtr& center,
                                   const platform::UNNotificationPtr& notification) override;

  bool shouldHandleRemoteNotifications() const { return shouldHandleRemoteNotifications_.load(); }
  void setShouldHandleRemoteNotifications(bool value) { shouldHandleRemoteNotifications_ = value; }

  bool initialNotificationGathered() const { return initialNotificationGathered_.load(); }
  void setInitialNotificationGathered(bool value) { initialNotificationGathered_ = value; }

  std::shared_ptr<platform::UNUserNotificationCenterDelegate> originalDelegate() const;
  // Also recomputes the capability bits, so the record stays whole.
  void setOriginalDelegate(std::weak_ptr<platform::UNUserNotificationCenterDelegate> delegate);
  // Delegate and bits read together; an expired delegate reads as none with
  // no bits.
  OriginalDelegateRecord originalDelegateRecord() const;

  // A copy of the detail of the last press; nil when there is none.
  platform::Value initialNotification() const;
  void setInitialNotification(platform::Value value);

  InitialNotificationBlock initialNotificationBlock() const;
  void setInitialNotificationBlock(InitialNotificationBlock block);

  // The "id" of the module's notification in the last response; nil when the
  // notification was not the module's or had none.
  platform::Value notificationOpenedAppID() const;
  void setNotificationOpenedAppID(platform::Value value);

 private:
  ChimelyCoreUNUserNotificationCenter() = default;

  void forwardResponse(const std::shared_ptr<platform::UNUserNotificationCenterDelegate>& delegate,
                       const CenterPtr& center, const platform::UNNotificationResponsePtr& response,
                       std::function<void()> completionHandler);

  // Replaces the original-delegate record with `delegate` and the bits it
  // answers now. Takes the monitor.
  void storeOriginalDelegate(std::weak_ptr<platform::UNUserNotificationCenterDelegate> delegate);

  // This object's own monitor: held by re-chaining and by every write of the
  // original-delegate record.
  std::recursive_mutex monitor_;

  std::atomic<bool> shouldHandleRemoteNotifications_{true};
  std::atomic<bool> initialNotificationGathered_{false};

  // Guards each of the object properties for the length of one get or set,
  // as an atomic property does; never held across a call out. The original
  // delegate and its bits are one such property.
  mutable std::mutex propertyMutex_;
  std::weak_ptr<platform::UNUserNotificationCenterDelegate> originalDelegate_;
  std::uint8_t originalDelegateRespondsTo_ = 0;
  platform::Value initialNotification_;
  InitialNotificationBlock initialNotificationBlock_;
  platform::Value notificationOpenedAppID_;
};
