// Device: the simulated phone, played over a device directory.
//
//   <device>/Calmtidebell.app/      the installed bundle (the main bundle)
//   <device>/Library/Preferences/   the standard user defaults
//   <device>/Library/Caches/        the caches directory
//   <device>/system/                what the system keeps: device.json (clock
//                                   offset, settings, badge, responses waiting
//                                   for a launch), the notification centre's
//                                   state and the permission answer
//
// The device is the operating system around the application: it owns the
// clock, the time zone, the operating-system version and the screen; it runs
// the application's lifecycle transitions; it delivers what falls due in the
// notification centre; and it performs what the user does with a delivered
// notification (open it, dismiss it, choose an action, reply with text) and
// what a push service sends.
//
// The application runs "on" a device when it was launched in this process
// (launch(), or UIApplicationMain with the device installed) and has not
// terminated. Actions taken while it does not run (for instance by `sim`, a
// process of its own) change the persisted state so that the next launch sees
// them: a tap leaves the notification's response waiting, and the launch
// hands it to the centre's delegate once the application is active. While
// the application runs, it holds the device lock (device_lock.h) and `sim`
// hands its commands to it through the device's inbox (device_inbox.h), so
// that the process keeping the state in memory makes every write.
//
// Threads:
// - install(), launch(), the lifecycle transitions and terminate(): the main
//   thread; the application's delegate and observers run there, within the
//   call.
// - Everything else on any thread. Completions run on the notification
//   centre's queues (or the service extension's), never within the call and
//   never on the main queue, so a caller that waits for one must not be what
//   the work waits for (a test on the main thread pumps the main loop).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device/device_lock.h"
#include "platform/device/device_state.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/error.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/geometry.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/user_notification_center.h"

namespace platform::device {

class Device : public std::enable_shared_from_this<Device> {
  struct Passkey {};

 public:
  using Completion = std::function<void(ErrorPtr)>;
  // The notification service extension: called with each remote notification
  // whose payload carries "mutable-content": 1, and the content it may
  // change; it hands back the content to show, once, through the handler.
  using ServiceExtension =
      std::function<void(UNNotificationRequestPtr request, UNMutableNotificationContentPtr content,
                         std::function<void(UNNotificationContentPtr)>)>;

  static constexpr const char* kBundleName = "Calmtidebell.app";
  // The longest single move of the clock: a century. Longer ones are typing
  // slips, and would leave dates that no calendar search reaches.
  static constexpr double kMaxAdvanceSeconds = 36525.0 * 86400;
  // How long a launch waits for `sim` to finish its work on the device.
  static constexpr std::chrono::seconds kLockWaitLimit{30};
  // How long the end of a run waits for a command that `sim` handed over
  // just before it to be done, before it leaves the lock to the system.
  static constexpr std::chrono::seconds kEndRunWaitLimit{5};
  // How long the service extension may take before the original content is
  // shown instead, as the real system allows it.
  static constexpr std::chrono::seconds kServiceExtensionTimeLimit{30};

  // Opens the device at `root`, making the directories of the layout when
  // they are missing (a new device). Null with *error set when they cannot
  // be made, or when the device's state file cannot be read.
  static std::shared_ptr<Device> open(const std::filesystem::path& root, ErrorPtr* error = nullptr);
  // Opens the device at `root` to look at it: nothing is made, moved or
  // written, now or later (every change fails), and its notification centre
  // is a read-only one of its own. Null with *error set when the state file
  // cannot be read.
  static std::shared_ptr<Device> openForReading(const std::filesystem::path& root,
                                                ErrorPtr* error = nullptr);
  // Whether `root` holds a device (one that open() made).
  static bool exists(const std::filesystem::path& root);
  // The device install() made the process's device; null before.
  static std::shared_ptr<Device> current();

  Device(Passkey, std::filesystem::path root, DeviceState state, bool readOnly);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bundleDirectory() const { return root_ / kBundleName; }
  std::filesystem::path systemDirectory() const { return root_ / "system"; }

  // Makes this the device of the process: the device directory, the clock
  // (`clock`, or else real time plus the device's offset), the time zone and
  // operating-system version when the device has them, the screen, and the
  // hooks that let the notification centre, the badge and the registration
  // for remote notifications ask the device. Call before the first use of the
  // notification centre or the user defaults.
  void install(std::shared_ptr<Clock> clock = nullptr);
  bool isInstalled() const;

  // Settings. Each is stored at once and, on an installed device, applied.
  // The notification centre follows a change of time zone at its next
  // delivery (its calendar requests without a zone of their own keep their
  // wall-clock times, see user_notification_center.h);
  // deliverDueNotifications() delivers what the change made due.
  std::string timeZone() const;
  bool setTimeZone(const std::string& olsonId, ErrorPtr* error = nullptr);
  // The same, and the centre follows it at once and delivers what the change
  // made due, as one answered pass; `report` receives what fell due and null
  // once that pass is stored too. Otherwise it receives the error and the
  // time zone is put back, in the file and in the process, so that the
  // device is as it was (unless the file refuses that as well, which the
  // error then says).
  bool setTimeZoneAndReport(const std::string& olsonId,
                            UNUserNotificationCenter::DeliveryReport report,
                            ErrorPtr* error = nullptr);
  std::string systemVersion() const;
  bool setSystemVersion(const std::string& version, ErrorPtr* error = nullptr);
  CGSize screenSize() const;
  bool setScreenSize(CGSize size, ErrorPtr* error = nullptr);
  // How the user answers the request for notification permission.
  UNAuthorizationAnswer authorizationAnswer() const;
  bool setAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error = nullptr);
  Bytes deviceToken() const;

  // The current centre on an installed device; otherwise one of this
  // device's own (which must not be used beside another over the same
  // directory).
  std::shared_ptr<UNUserNotificationCenter> notificationCenter();

  // Moves the installed device's clock forward and delivers what fell due;
  // `delivered` runs once the centre has decided on each notification. Fails
  // for a negative, non-finite or longer than kMaxAdvanceSeconds length and
  // on a device that is not installed.
  bool advance(double seconds, std::function<void()> delivered = {}, ErrorPtr* error = nullptr);
  // The same, done only as far as it is stored: what falls due is decided
  // on the clock moved in memory, as one answered pass (see
  // UNUserNotificationCenter::deliverDueNotificationsAndReport()), and the
  // device's file takes the new clock offset only once that pass is on
  // disk, so that nothing falls due twice. `report` receives what fell due
  // and null when both are stored; otherwise the error, with the clock put
  // back in memory and nothing moved on disk (except what fell due when only
  // the clock's own write failed, which the error says).
  bool advanceAndReport(double seconds, UNUserNotificationCenter::DeliveryReport report,
                        ErrorPtr* error = nullptr);
  void deliverDueNotifications(std::function<void()> delivered = {});
  // One answered pass of the centre (see
  // UNUserNotificationCenter::deliverDueNotificationsAndReport()).
  void deliverDueNotificationsAndReport(UNUserNotificationCenter::DeliveryReport report);

  // The application's icon badge number as the application reads it: the
  // number it last set, unless the badge has changed since by another way
  // (the centre's badge call, a delivered notification's badge), then that.
  std::int64_t iconBadgeNumber();
  // Null once the number is stored in the device's file; otherwise the
  // file's error, and the number is as it was, in memory and on disk. From
  // iOS 16 the centre then shows it (its answer comes later, unheard).
  ErrorPtr setIconBadgeNumber(std::int64_t number);
  // The number on the icon (0: none).
  std::int64_t shownBadgeNumber();

  // --- The application ---

  bool isApplicationRunning() const { return running_.load(); }
  // Launches the application in this process into the foreground, as
  // UIApplicationMain does but without its loop: takeLockForApplication(),
  // beginLaunch(), the delegate's didFinishLaunchingWithOptions with
  // beginLaunch()'s options, the did-finish-launching and did-become-active
  // notifications, then finishLaunch(). Answers the delegate's answer; false
  // without launching when the application runs already or the device is
  // not to be had (logged).
  bool launch(std::shared_ptr<UIApplicationDelegate> delegate);
  // One application process owns a device at a time. Takes the device lock
  // for this process's application: at once when it is free (a holder that
  // has gone leaves it free); while a `sim` works on the device, waiting up
  // to kLockWaitLimit, and giving up when the application is told to end
  // (SIGINT or SIGTERM, see application_main.h). Refused at once when another
  // application holds it, naming that process, or when the lock cannot be
  // read. False with *error saying why. True at once when this process has
  // it already.
  //
  // Once the lock is taken the device reads its state file again, and an
  // installed device applies it (the offset of its real-time clock, the
  // settings): whoever held the device while this process waited (`sim
  // advance`, `sim set`) has changed it, and the launch starts from what
  // that left, never from what was read before. Refused, without the lock,
  // when the file cannot be read then.
  bool takeLockForApplication(ErrorPtr* error = nullptr);
  // The device's part before the application's launch, once the lock is
  // taken: catches up what fell due while the application was not running
  // (delivered as in the background), takes the responses waiting for the
  // launch (once: when the file refuses to let go of them, its next save that
  // succeeds takes them out), and answers the launch options (the payload of a remote
  // notification whose opening launched the application, else nil). From
  // then until endRun() the device serves the commands that `sim` hands it
  // (device_inbox.h).
  Value beginLaunch();
  // The device's part after the launch: hands the waiting responses to the
  // centre's delegate, in the order the user gave them.
  void finishLaunch();
  // After the application has gone through its end: serves what `sim` has
  // handed over until now, then releases the lock and empties its file,
  // before it returns (on the main thread it serves the main queue while it
  // waits, as a command may need it).
  void endRun();

  // Lifecycle transitions of the running application, each with the steps
  // the real system puts before it (becoming active from the background
  // enters the foreground first). False, doing nothing, when the application
  // does not run or is in that state already.
  bool becomeActive();
  bool resignActive();
  bool enterBackground();
  bool enterForeground();
  // Ends a running application in order: the loop of UIApplicationMain when
  // it runs, else the transitions down to will-terminate here.
  void terminate();

  // --- The user ---

  // The short forms a person types for the system's two actions ("default"
  // and "dismiss"); a category action of that very identifier comes first.
  static constexpr const char* kDefaultActionShortForm = "default";
  static constexpr const char* kDismissActionShortForm = "dismiss";

  // Opens the delivered notification `identifier` (the default action).
  void tap(const std::string& identifier, Completion completion = {});
  // Chooses one of the actions of the notification's category.
  void chooseAction(const std::string& identifier, const std::string& actionIdentifier,
                    Completion completion = {});
  // Replies through a text-input action of the notification's category.
  void reply(const std::string& identifier, const std::string& actionIdentifier, std::string text,
             Completion completion = {});
  // Clears the notification. The application hears of it only when the
  // category asks for it (the custom-dismiss option).
  void dismiss(const std::string& identifier, Completion completion = {});
  // The general form: `actionIdentifier` may be the default or the dismiss
  // identifier (or its short form) or a category action; `text` only for a
  // text-input action.
  void respond(const std::string& identifier, const std::string& actionIdentifier,
               std::optional<std::string> text, Completion completion = {});

  // --- The push service ---

  // Delivers a remote notification with a push trigger; its identifier is
  // new. The payload must be a dictionary with an "aps" dictionary. With
  // "mutable-content": 1 and a service extension installed, the extension
  // changes the content first. A background push (push_payload.h) is not
  // shown and not listed. The completion gets the identifier.
  void push(const Value& payload,
            std::function<void(ErrorPtr, std::string identifier)> completion = {});
  static void setServiceExtension(ServiceExtension extension);
  static void setServiceExtensionTimeLimitForTesting(std::chrono::milliseconds limit);

  // What `sim state` prints: the clock, the settings, the badge, the pending
  // and delivered notifications, the categories and the waiting responses.
  void snapshot(std::function<void(Value)> completion);
  // Why a file the snapshot needs (the centre's state, the notification
  // settings) cannot be read; null when they can.
  ErrorPtr readError();

 private:
  // Changes the stored state under the lock and saves it. The state in
  // memory is the one the file holds: the new one when the file took it
  // (*changed), even if the save then failed to flush it, and the old one
  // otherwise; the one difference is the responses handed over (see
  // handedOver_), which every save that the file takes carries out of it.
  bool update(const std::function<void(DeviceState&)>& change, ErrorPtr* error = nullptr,
              bool* changed = nullptr);
  void applySettings();
  void handOver(UNNotificationResponsePtr response, bool reported, bool foreground,
                Completion completion);
  void leaveForNextLaunch(UNNotificationResponsePtr response, bool reported, bool foreground,
                          Completion completion);
  void deliverPush(const std::string& identifier, UNNotificationContentPtr content,
                   std::function<void(ErrorPtr, std::string)> completion);
  bool moveClock(double seconds, ErrorPtr* error);
  // Whether the installed clock may move by `seconds`; false with *error.
  bool clockCanMove(double seconds, ErrorPtr* error) const;
  // Looks into the inbox now and then while the application runs.
  void watchInbox();
  void lookIntoInboxLater();
  void serveInbox();
  // Whether this process holds the device lock.
  bool holdsLock() const;
  // Reads the state file into state_ again and applies it; for a process
  // that has just taken the lock.
  bool reloadState(ErrorPtr* error);

  const std::filesystem::path root_;
  const bool readOnly_;
  mutable std::mutex mutex_;
  DeviceState state_;
  std::shared_ptr<UNUserNotificationCenter> ownCenter_;
  int badgeWritesInFlight_ = 0;
  Value launchResponses_ = Value::list();
  // The responses a launch handed over whose removal the file has not taken
  // yet: a change without an answer. Memory goes without them, also when it
  // reads the file again, until a save takes that out of the file too, so
  // that no launch of this process hears them twice.
  Value handedOver_ = Value::list();
  std::unique_ptr<DeviceLock> lock_;
  dispatch::QueuePtr inboxQueue_;

  std::atomic<bool> installed_{false};
  std::atomic<bool> running_{false};
  // While the launch catches up, deliveries count as in the background.
  std::atomic<bool> catchingUp_{false};
};

}  // namespace platform::device
