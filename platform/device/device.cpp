/*
 * Implements the simulated device: a directory holding DeviceState, shared with the sim tool
 * through a file lock. open() lays out the directory and loads the state. install() makes the
 * device current and wires the environment's clock, time zone and screen, and the application's
 * badge and token providers, to it. Every setting goes through update(), which saves a changed
 * copy before state_ takes it. A launch needs takeLockForApplication first, then runs beginLaunch,
 * the lifecycle and finishLaunch. endRun releases the lock once the inbox queue has served its
 * last command.
 */
#include "platform/device/device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/device/device_error.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_lifecycle.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/screen.h"
#include "platform/usernotifications/state_codec.h"

namespace platform::device {
namespace {

// How often a launch looks again while `sim` has the device.
constexpr std::chrono::milliseconds kLockPollInterval{20};

// The process's installed device, read by current() and swapped by install(); allocated once and
// never freed.
struct CurrentDevice {
  std::mutex mutex;
  std::shared_ptr<Device> device;
};

CurrentDevice& currentDevice() {
  static CurrentDevice* const slot = new CurrentDevice;
  return *slot;
}

UIApplicationState applicationState() {
  return UIApplication::sharedApplication()->applicationState();
}

}  // namespace

std::shared_ptr<Device> Device::open(const std::filesystem::path& root, ErrorPtr* error) {
  if (root.empty()) {
    if (error) *error = makeDeviceError(kDeviceBadSetting, "No device directory was given");
    return nullptr;
  }
  auto& files = FileManager::defaultManager();
  // The first directory that cannot be created stops the open, with error filled in by
  // createDirectory.
  for (const char* part : {kBundleName, "Library/Preferences", "Library/Caches", "system"}) {
    if (!files.createDirectory(root / part, true, error)) return nullptr;
  }
  std::optional<DeviceState> state = DeviceState::load(root, error);
  if (!state) return nullptr;
  auto device = std::make_shared<Device>(Passkey{}, root, std::move(*state), false);
  // A new device keeps its device token from the first day on.
  if (!files.fileExists(DeviceState::file(root)) && !device->state_.save(root, error)) {
    return nullptr;
  }
  return device;
}

std::shared_ptr<Device> Device::openForReading(const std::filesystem::path& root, ErrorPtr* error) {
  if (root.empty()) {
    if (error) *error = makeDeviceError(kDeviceBadSetting, "No device directory was given");
    return nullptr;
  }
  // read instead of load: no directories are made, and the device is read-only, so update()
  // refuses every change.
  std::optional<DeviceState> state = DeviceState::read(root, error);
  if (!state) return nullptr;
  return std::make_shared<Device>(Passkey{}, root, std::move(*state), true);
}

bool Device::exists(const std::filesystem::path& root) {
  // A device exists only once its state file does; the directory alone does not count.
  return !root.empty() && FileManager::defaultManager().fileExists(DeviceState::file(root));
}

std::shared_ptr<Device> Device::current() {
  std::lock_guard lock(currentDevice().mutex);
  return currentDevice().device;
}

Device::Device(Passkey, std::filesystem::path root, DeviceState state, bool readOnly)
    : root_(std::move(root)), readOnly_(readOnly), state_(std::move(state)) {}

void Device::install(std::shared_ptr<Clock> clock) {
  double offset;
  {
    std::lock_guard lock(mutex_);
    offset = state_.clockOffset;
  }
  environment::setDeviceRoot(root_);
  // A caller's clock is used as given. Otherwise a SystemClock starts at the stored offset, so
  // time moved in an earlier run stays moved.
  environment::setClock(clock ? std::move(clock) : std::make_shared<SystemClock>(offset));
  // Set before applySettings, which does nothing on a device that is not installed.
  installed_.store(true);
  applySettings();

  // Each provider holds the device weakly, so a released device falls back to defaults (not
  // active, badge 0, empty token) instead of being kept alive.
  std::weak_ptr<Device> weak = weak_from_this();
  UNUserNotificationCenter::setApplicationStateProvider([weak] {
    auto device = weak.lock();
    // The application counts as in the foreground only when all of these hold: it runs, its launch
    // catch-up delivery is over and it is active.
    return device && device->running_.load() && !device->catchingUp_.load() &&
           applicationState() == UIApplicationState::Active;
  });
  auto application = UIApplication::sharedApplication();
  application->setBadgeStore({
      [weak] {
        auto device = weak.lock();
        return device ? device->iconBadgeNumber() : std::int64_t{0};
      },
      [weak](std::int64_t number) -> ErrorPtr {
        auto device = weak.lock();
        return device ? device->setIconBadgeNumber(number) : nullptr;
      },
  });
  application->setDeviceTokenProvider([weak] {
    auto device = weak.lock();
    return device ? device->deviceToken() : Bytes();
  });

  std::shared_ptr<Device> previous;
  {
    std::lock_guard lock(currentDevice().mutex);
    previous = std::exchange(currentDevice().device, shared_from_this());
  }
  // The replaced device is marked uninstalled, so its applySettings and clockCanMove stop acting
  // on the shared environment. Installing the same device again keeps its flag set.
  if (previous && previous.get() != this) previous->installed_.store(false);
}

bool Device::isInstalled() const { return installed_.load(); }

void Device::applySettings() {
  if (!installed_.load()) return;
  DeviceState state;
  {
    std::lock_guard lock(mutex_);
    state = state_;
  }
  if (state.timeZone) environment::setTimeZone(*state.timeZone);
  if (state.systemVersion) environment::setSystemVersion(*state.systemVersion);
  UIScreen::mainScreen().setSize({state.screenWidth, state.screenHeight});
  UIScreen::mainScreen().setScale(state.screenScale);
}

bool Device::update(const std::function<void(DeviceState&)>& change, ErrorPtr* error,
                    bool* changed) {
  if (changed) *changed = false;
  if (readOnly_) {
    if (error) {
      *error = makeDeviceError(kDeviceStateNotStored, "The device was opened only to look at it");
    }
    return false;
  }
  std::lock_guard lock(mutex_);
  // The change is made on a copy and saved first. state_ takes the copy whenever the file was
  // replaced, even if save then reports an error, and changed tells the caller so.
  DeviceState next = state_;
  change(next);
  bool replaced = false;
  const bool saved = next.save(root_, error, &replaced);
  // A copy kept aside before a failed write stays the one copy.
  state_.undecodable = next.undecodable;
  if (!replaced) return false;
  state_ = std::move(next);
  // The file now holds state_ as it stands, without any responses already handed over, so the list
  // of those responses can start empty.
  handedOver_ = Value::list();
  if (changed) *changed = true;
  return saved;
}

// --- Settings ---

std::string Device::timeZone() const {
  std::lock_guard lock(mutex_);
  // An unset zone reads as the one the environment has now.
  return state_.timeZone.value_or(environment::timeZone());
}

bool Device::setTimeZone(const std::string& olsonId, ErrorPtr* error) {
  if (!DeviceState::isTimeZone(olsonId)) {
    if (error) *error = makeDeviceError(kDeviceBadSetting, "Unknown time zone " + olsonId);
    return false;
  }
  bool changed = false;
  const bool saved = update([&](DeviceState& s) { s.timeZone = olsonId; }, error, &changed);
  // Settings are applied only when the file took the change, so a save that left the file alone
  // leaves the environment alone too.
  if (changed) applySettings();
  return saved;
}

bool Device::setTimeZoneAndReport(const std::string& olsonId,
                                  UNUserNotificationCenter::DeliveryReport report,
                                  ErrorPtr* error) {
  // The stored zone (possibly unset) and the zone in effect are both kept, so that a failed
  // delivery can restore each.
  std::optional<std::string> stored;
  {
    std::lock_guard lock(mutex_);
    stored = state_.timeZone;
  }
  const std::string applied = environment::timeZone();
  if (!setTimeZone(olsonId, error)) return false;
  deliverDueNotificationsAndReport(
      [self = shared_from_this(), olsonId, stored, applied, report = std::move(report)](
          std::vector<UNNotificationPtr> fellDue, ErrorPtr failure) {
        if (failure) {
          ErrorPtr putBackError;
          bool putBack = false;
          const bool saved =
              self->update([&](DeviceState& s) { s.timeZone = stored; }, &putBackError, &putBack);
          if (putBack && self->installed_.load()) {
            environment::setTimeZone(stored.value_or(applied));
          }
          if (!saved) {
            failure = makeDeviceError(
                kDeviceStateNotStored,
                "What the new time zone made due cannot be stored (" +
                    failure->localizedDescription() + "), and the zone stays " + olsonId +
                    " as it cannot be put back: " + putBackError->localizedDescription());
          }
        }
        if (report) report(std::move(fellDue), std::move(failure));
      });
  // true means the zone is set and delivery has started; the outcome arrives through report.
  return true;
}

std::string Device::systemVersion() const {
  std::lock_guard lock(mutex_);
  return state_.systemVersion.value_or(environment::systemVersion());
}

bool Device::setSystemVersion(const std::string& version, ErrorPtr* error) {
  if (!DeviceState::isSystemVersion(version)) {
    if (error) {
      *error = makeDeviceError(kDeviceBadSetting,
                               "A system version reads major.minor, as 16.4; not " + version);
    }
    return false;
  }
  bool changed = false;
  const bool saved = update([&](DeviceState& s) { s.systemVersion = version; }, error, &changed);
  if (changed) applySettings();
  return saved;
}

CGSize Device::screenSize() const {
  std::lock_guard lock(mutex_);
  return {state_.screenWidth, state_.screenHeight};
}

bool Device::setScreenSize(CGSize size, ErrorPtr* error) {
  // Both lengths are checked before anything is stored.
  if (!DeviceState::isScreenLength(size.width) || !DeviceState::isScreenLength(size.height)) {
    if (error) *error = makeDeviceError(kDeviceBadSetting, "A screen needs a positive size");
    return false;
  }
  bool changed = false;
  const bool saved = update(
      [&](DeviceState& s) {
        s.screenWidth = size.width;
        s.screenHeight = size.height;
      },
      error, &changed);
  if (changed) applySettings();
  return saved;
}

UNAuthorizationAnswer Device::authorizationAnswer() const {
  return deviceAuthorizationAnswer(root_);
}

bool Device::setAuthorizationAnswer(UNAuthorizationAnswer answer, ErrorPtr* error) {
  // On a read-only device the empty update only produces its refusal error; the answer is not
  // written.
  if (readOnly_) return update([](DeviceState&) {}, error);
  return setDeviceAuthorizationAnswer(root_, answer, error);
}

Bytes Device::deviceToken() const {
  std::lock_guard lock(mutex_);
  return state_.deviceToken;
}

std::shared_ptr<UNUserNotificationCenter> Device::notificationCenter() {
  // The shared current centre serves only the installed, writable device the environment's root
  // points at. Any other device gets a centre of its own, made once and kept in ownCenter_.
  if (!readOnly_ && installed_.load() && environment::deviceRoot() == root_) {
    return UNUserNotificationCenter::currentNotificationCenter();
  }
  std::lock_guard lock(mutex_);
  if (!ownCenter_) {
    ownCenter_ = std::make_shared<UNUserNotificationCenter>(
        root_, readOnly_ ? UNUserNotificationCenter::Access::ReadOnly
                         : UNUserNotificationCenter::Access::ReadWrite);
  }
  return ownCenter_;
}

ErrorPtr Device::readError() { return notificationCenter()->readError(); }

// --- Clock and delivery ---

bool Device::clockCanMove(double seconds, ErrorPtr* error) const {
  // NaN, infinities and negative lengths fail here; for example, -1 is refused while 3600 goes on
  // to the range check.
  if (!std::isfinite(seconds) || seconds < 0) {
    if (error) *error = makeDeviceError(kDeviceBadSetting, "The clock only moves forward");
    return false;
  }
  if (seconds > kMaxAdvanceSeconds) {
    if (error) {
      *error = makeDeviceError(kDeviceBadSetting,
                               "The clock moves at most a century (36525 days) at a time");
    }
    return false;
  }
  if (!installed_.load()) {
    if (error) {
      *error = makeDeviceError(kDeviceClockNotMovable, "The device is not installed");
    }
    return false;
  }
  // Only a ManualClock or a SystemClock can be moved; a clock of any other kind is left as it is.
  auto clock = environment::clock();
  if (!std::dynamic_pointer_cast<ManualClock>(clock) &&
      !std::dynamic_pointer_cast<SystemClock>(clock)) {
    if (error) {
      *error = makeDeviceError(kDeviceClockNotMovable, "The installed clock cannot be moved");
    }
    return false;
  }
  return true;
}

bool Device::moveClock(double seconds, ErrorPtr* error) {
  if (!clockCanMove(seconds, error)) return false;
  auto clock = environment::clock();
  // A manual clock moves in memory only. A system clock's new offset must pass isClockOffset and
  // is also stored.
  if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock)) {
    manual->advance(seconds);
  } else if (auto system = std::dynamic_pointer_cast<SystemClock>(clock)) {
    const double offset = system->offset() + seconds;
    if (!DeviceState::isClockOffset(offset)) {
      if (error) {
        *error = makeDeviceError(kDeviceBadSetting, DeviceState::kClockOffsetRefusal);
      }
      return false;
    }
    bool changed = false;
    const bool saved = update([&](DeviceState& s) { s.clockOffset = offset; }, error, &changed);
    // The clock takes the offset only when the file did, so the two stay together. A save error
    // after the file was replaced still returns false.
    if (changed) system->setOffset(offset);
    if (!saved) return false;
  }
  return true;
}

bool Device::advance(double seconds, std::function<void()> delivered, ErrorPtr* error) {
  if (!moveClock(seconds, error)) return false;
  deliverDueNotifications(std::move(delivered));
  return true;
}

bool Device::advanceAndReport(double seconds, UNUserNotificationCenter::DeliveryReport report,
                              ErrorPtr* error) {
  if (!clockCanMove(seconds, error)) return false;
  auto clock = environment::clock();
  auto manual = std::dynamic_pointer_cast<ManualClock>(clock);
  auto system = std::dynamic_pointer_cast<SystemClock>(clock);
  // Moved back by the same length, so that nobody else's move is undone.
  std::function<void()> putBack;
  // Unlike moveClock, the clock moves now and the offset is stored only after delivery, so a
  // failed delivery can take the move back.
  if (manual) {
    manual->advance(seconds);
    putBack = [manual, seconds] { manual->advance(-seconds); };
  } else {
    if (!DeviceState::isClockOffset(system->offset() + seconds)) {
      if (error) {
        *error = makeDeviceError(kDeviceBadSetting, DeviceState::kClockOffsetRefusal);
      }
      return false;
    }
    system->setOffset(system->offset() + seconds);
    putBack = [system, seconds] { system->setOffset(system->offset() - seconds); };
  }
  deliverDueNotificationsAndReport([self = shared_from_this(), system, putBack,
                                    report = std::move(report)](
                                       std::vector<UNNotificationPtr> fellDue, ErrorPtr failure) {
    // The offset is read again here, so it includes any moves made during delivery, and it is
    // stored only when delivery succeeded.
    if (!failure && system) {
      const double offset = system->offset();
      ErrorPtr clockError;
      bool clockInPlace = false;
      if (!self->update([&](DeviceState& s) { s.clockOffset = offset; }, &clockError,
                        &clockInPlace)) {
        if (clockInPlace) {
          // The file holds the new offset, though it may not survive a power
          // cut: the clock keeps it, and the error is still told.
          if (report) report(std::move(fellDue), clockError);
          return;
        }
        // When the offset could not be stored at all, the outcome becomes a failure and the clock
        // is moved back below.
        failure = makeDeviceError(
            kDeviceStateNotStored,
            "What fell due is stored, but the clock is not, and stays where it was: " +
                clockError->localizedDescription());
      }
    }
    // Any failure, from delivery or from storing, moves the clock back by the same length before
    // the report.
    if (failure) putBack();
    if (report) report(std::move(fellDue), std::move(failure));
  });
  return true;
}

void Device::deliverDueNotifications(std::function<void()> delivered) {
  notificationCenter()->deliverDueNotifications(std::move(delivered));
}

void Device::deliverDueNotificationsAndReport(UNUserNotificationCenter::DeliveryReport report) {
  notificationCenter()->deliverDueNotificationsAndReport(std::move(report));
}

// --- Badge ---

// The real system keeps one badge. Here the centre keeps the shown number,
// and the device remembers what the application set, which may be a number
// the badge cannot show (-1 for none): the application reads its own number
// back for as long as the centre still shows what that number made it show.
std::int64_t Device::iconBadgeNumber() {
  // The centre's count is read before mutex_ is taken, because notificationCenter() itself locks
  // mutex_ for a device with a centre of its own.
  const std::int64_t shown = notificationCenter()->badgeCount();
  std::lock_guard lock(mutex_);
  // Example: the application sets -1 and the centre shows 0, which is recorded as
  // applicationBadgeShown, so this reads -1. Once something else makes the centre show 3, it reads
  // 3. During an unconfirmed write the application's number is returned regardless.
  if (badgeWritesInFlight_ > 0 || shown == state_.applicationBadgeShown) {
    return state_.applicationBadge;
  }
  return shown;
}

std::int64_t Device::shownBadgeNumber() {
  const std::int64_t shown = notificationCenter()->badgeCount();
  std::lock_guard lock(mutex_);
  if (badgeWritesInFlight_ > 0 || shown == state_.applicationBadgeShown) {
    // The same rule, clamped for display: an application number of -1 shows as 0.
    return std::max<std::int64_t>(state_.applicationBadge, 0);
  }
  return shown;
}

ErrorPtr Device::setIconBadgeNumber(std::int64_t number) {
  auto center = notificationCenter();
  const std::int64_t shownNow = center->badgeCount();
  // Below iOS 16 the centre offers no way to change its badge, so the
  // number stays the device's own.
  const bool throughCenter = UNUserNotificationCenter::supportsBadgeCount();
  // Example: number -1 with the centre writable gives shown 0. Without the centre, shown stays
  // whatever the centre shows now.
  const std::int64_t shown = throughCenter ? std::max<std::int64_t>(number, 0) : shownNow;
  ErrorPtr error;
  // The number is stored before the centre is told, so a failed save leaves the centre untouched.
  if (!update(
          [&](DeviceState& s) {
            s.applicationBadge = number;
            s.applicationBadgeShown = shown;
          },
          &error)) {
    log("Device: could not store the badge: %@", error->localizedDescription());
    return error;
  }
  if (!throughCenter) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // Counts writes the centre has not yet confirmed, while its count may not match
    // applicationBadgeShown. The completion lowers it whatever error it carries.
    ++badgeWritesInFlight_;
  }
  center->setBadgeCount(shown, [weak = weak_from_this()](ErrorPtr) {
    if (auto device = weak.lock()) {
      std::lock_guard lock(device->mutex_);
      --device->badgeWritesInFlight_;
    }
  });
  return nullptr;
}

// --- The application ---

bool Device::launch(std::shared_ptr<UIApplicationDelegate> delegate) {
  // A second launch while running returns false without touching the lock.
  if (running_.load()) return false;
  ErrorPtr error;
  if (!takeLockForApplication(&error)) {
    log("Device: %@", error->localizedDescription());
    return false;
  }
  auto application = UIApplication::sharedApplication();
  application->setDelegate(std::move(delegate));
  const Value options = beginLaunch();
  const bool answer = lifecycle::launchIntoForeground(application, options);
  // Waiting responses reach the centre only here, after the application is in the foreground.
  finishLaunch();
  return answer;
}

bool Device::takeLockForApplication(ErrorPtr* error) {
  // Holding the lock already counts as success, so a repeated call neither reloads the state nor
  // waits.
  if (holdsLock()) return true;
  auto refuse = [&](const std::string& why) {
    if (error) *error = makeDeviceError(kDeviceInUse, why);
    return false;
  };
  const std::string where = "the device at " + root_.string();
  const auto deadline = std::chrono::steady_clock::now() + kLockWaitLimit;
  std::string toldOf;
  for (;;) {
    ErrorPtr failure;
    if (auto taken = DeviceLock::tryAcquire(root_, DeviceLock::Holder::Application, &failure)) {
      // Refused, the lock goes with `taken`.
      if (!reloadState(error)) return false;
      std::lock_guard lock(mutex_);
      lock_ = std::move(taken);
      return true;
    }
    // A reported failure, unlike a busy lock, ends the wait at once.
    if (failure) {
      if (error) *error = failure;
      return false;
    }
    // Empty for a moment while a holder comes or goes.
    const std::string holder = DeviceLock::describeHolder(root_);
    // Another application is refused at once; other holders are waited for until the deadline.
    if (DeviceLock::namesApplication(holder)) {
      return refuse(where + " is in use by " + holder +
                    "; one application runs on a device at a time");
    }
    const std::string other = holder.empty() ? std::string("another process") : holder;
    // A termination signal received while waiting stops the wait.
    if (receivedTerminationSignal() != 0) {
      return refuse("stopped while waiting for " + other + " to finish with " + where);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return refuse(other + " kept " + where + " busy for " +
                    std::to_string(kLockWaitLimit.count()) + " s");
    }
    // Each new holder is logged once, not on every 20 ms poll.
    if (!holder.empty() && holder != toldOf) {
      log("Device: waiting for %@ to finish with %@", holder, where);
      toldOf = holder;
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

bool Device::reloadState(ErrorPtr* error) {
  std::string reported;
  {
    std::lock_guard lock(mutex_);
    reported = state_.undecodable;
  }
  // The opening logged what the file leaves out; reading the same again
  // does not log it twice.
  std::optional<DeviceState> stored = DeviceState::load(root_, error, reported);
  if (!stored) return false;
  const double offset = stored->clockOffset;
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(*stored);
    // Responses already handed to this run but still in the file are taken out again, so a reload
    // does not hand them over twice.
    state_.pendingResponses = DeviceState::responsesWithout(state_.pendingResponses, handedOver_);
  }
  // A device that is not installed only refreshes its memory; the environment follows the
  // installed one alone.
  if (!installed_.load()) return true;
  // A clock of the caller's own (a test's, jsrun's) keeps its time; the
  // device's real-time clock takes the offset as it stands now.
  if (auto system = std::dynamic_pointer_cast<SystemClock>(environment::clock())) {
    system->setOffset(offset);
  }
  applySettings();
  return true;
}

bool Device::holdsLock() const {
  std::lock_guard lock(mutex_);
  return lock_ != nullptr;
}

Value Device::beginLaunch() {
  // running_ is set before the catch-up delivery, and catchingUp_ stays true until that delivery
  // completes. Notifications that fell due while the application was away therefore do not count
  // as arriving in the foreground.
  running_.store(true);
  watchInbox();
  catchingUp_.store(true);
  deliverDueNotifications([weak = weak_from_this()] {
    if (auto device = weak.lock()) device->catchingUp_.store(false);
  });

  Value waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = state_.pendingResponses;
  }
  if (waiting.count() > 0) {
    // Handed over whatever the file answers: one that keeps them has them
    // taken out by the next save it takes.
    auto handOver = [&waiting](DeviceState& s) {
      s.pendingResponses = DeviceState::responsesWithout(s.pendingResponses, waiting);
    };
    ErrorPtr error;
    bool cleared = false;
    // Only when the file was not replaced is the removal applied in memory and remembered in
    // handedOver_. A file that was replaced despite a late error already lacks the responses.
    if (!update(handOver, &error, &cleared) && !cleared) {
      log("Device: the responses waiting for the launch are handed over, and stay in the file "
          "until its next save: %@",
          error->localizedDescription());
      std::lock_guard lock(mutex_);
      handOver(state_);
      for (const Value& entry : waiting.array()) handedOver_.append(entry);
    }
  }
  Value options;
  // Only the first entry that opens the application is looked at. It gives launch options only for
  // a push notification, with its userInfo under the remote-notification key.
  for (const Value& entry : waiting.array()) {
    if (!entry["opensApplication"].boolValue()) continue;
    UNNotificationPtr notification = un_codec::decodeNotification(entry["notification"]);
    if (notification &&
        dynamic_cast<const UNPushNotificationTrigger*>(notification->request()->trigger().get())) {
      options = Value::dict(
          {{kLaunchOptionsRemoteNotificationKey, notification->request()->content()->userInfo()}});
    }
    break;
  }
  {
    std::lock_guard lock(mutex_);
    // Every waiting response, opening or not, is kept for finishLaunch.
    launchResponses_ = waiting;
  }
  return options;
}

void Device::finishLaunch() {
  Value responses;
  {
    std::lock_guard lock(mutex_);
    // The list is emptied as it is taken, so a second finishLaunch delivers nothing.
    responses = std::exchange(launchResponses_, Value::list());
  }
  auto center = notificationCenter();
  for (const Value& entry : responses.array()) {
    UNNotificationPtr notification = un_codec::decodeNotification(entry["notification"]);
    if (!notification) {
      log("Device: dropped a waiting response whose notification cannot be read");
      continue;
    }
    UNNotificationResponsePtr response;
    // A string userText makes a text-input response; otherwise a plain response with the action
    // identifier is made.
    if (entry["userText"].isString()) {
      response = std::make_shared<const UNTextInputNotificationResponse>(
          notification, entry["actionIdentifier"].string(), entry["userText"].string());
    } else {
      response = std::make_shared<const UNNotificationResponse>(notification,
                                                                entry["actionIdentifier"].string());
    }
    center->deliverResponse(response);
  }
}

void Device::endRun() {
  running_.store(false);
  // Without an inbox queue there is nothing to wait for, and the lock is dropped at once.
  if (!inboxQueue_) {
    std::lock_guard lock(mutex_);
    lock_.reset();
    return;
  }
  // A command handed over just now is still served: the inbox queue is
  // serial, so the release waits behind it.
  dispatch::Semaphore released;
  dispatch::async(inboxQueue_, [self = shared_from_this(), released] {
    self->serveInbox();
    {
      std::lock_guard lock(self->mutex_);
      // The lock is dropped only if no new run has begun in the meantime.
      if (!self->running_.load()) self->lock_.reset();
    }
    released.signal();
  });
  const auto deadline = std::chrono::steady_clock::now() + kEndRunWaitLimit;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // On the main thread the run loop turns in 10 ms steps, so work the inbox command queued on
    // the main queue can still run. Other threads just block until the deadline.
    if (dispatch::isMainThread()) {
      dispatch::RunLoop::main().runOnce(std::chrono::milliseconds(10));
      done = released.wait(std::chrono::milliseconds(0));
    } else {
      done = released.wait(deadline - std::chrono::steady_clock::now());
    }
  }
  if (!done) {
    log("Device: a command from sim was still under way at the end; the lock goes with the "
        "process");
  }
}

bool Device::becomeActive() {
  // From the background the application enters the foreground first, so it reaches active through
  // each state in turn.
  if (!running_.load() || applicationState() == UIApplicationState::Active) return false;
  auto application = UIApplication::sharedApplication();
  if (application->applicationState() == UIApplicationState::Background) {
    lifecycle::enterForeground(application);
  }
  lifecycle::becomeActive(application);
  return true;
}

bool Device::resignActive() {
  if (!running_.load() || applicationState() != UIApplicationState::Active) return false;
  lifecycle::resignActive(UIApplication::sharedApplication());
  return true;
}

bool Device::enterBackground() {
  if (!running_.load() || applicationState() == UIApplicationState::Background) return false;
  auto application = UIApplication::sharedApplication();
  // An active application resigns first, so the background is reached by way of inactive.
  if (application->applicationState() == UIApplicationState::Active) {
    lifecycle::resignActive(application);
  }
  lifecycle::enterBackground(application);
  return true;
}

bool Device::enterForeground() {
  if (!running_.load() || applicationState() != UIApplicationState::Background) return false;
  lifecycle::enterForeground(UIApplication::sharedApplication());
  return true;
}

void Device::terminate() {
  if (isApplicationMainRunning()) {
    // The loop runs the transitions down and tells the device at its end.
    requestApplicationTermination();
    return;
  }
  // Outside the loop only a running application is terminated, and endRun then releases the device
  // lock.
  if (!running_.load()) return;
  lifecycle::terminate(UIApplication::sharedApplication());
  endRun();
}

}  // namespace platform::device
