// Triggers: when the system delivers a request.
//
// - UNCalendarNotificationTrigger: the next date matching its date components
//   in the device's calendar (Calendar::current(), the device's time zone at
//   the moment of asking), or in the components' own time zone when they
//   carry one; a repeating one matches again after each delivery. When the
//   device's zone changes the centre keeps a pending one without a zone on
//   the wall clock, and one with a zone at its dates
//   (user_notification_center.h).
// - UNTimeIntervalNotificationTrigger: the interval after the request was
//   added; a repeating one again after each interval. The centre refuses a
//   non-positive interval, and a repeating one under 60 seconds, when the
//   request is added (the trigger itself may be made with any interval).
// - UNPushNotificationTrigger: a remote notification, made by the device and
//   delivered at once.
//
// Threads: immutable values; any thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/calendar.h"

namespace platform {

class UNNotificationTrigger {
 public:
  virtual ~UNNotificationTrigger() = default;
  bool repeats() const { return repeats_; }

 protected:
  explicit UNNotificationTrigger(bool repeats) : repeats_(repeats) {}

 private:
  bool repeats_;
};

using UNNotificationTriggerPtr = std::shared_ptr<const UNNotificationTrigger>;

class UNCalendarNotificationTrigger final : public UNNotificationTrigger {
 public:
  static std::shared_ptr<const UNCalendarNotificationTrigger> triggerWithDateMatchingComponents(
      DateComponents dateComponents, bool repeats);

  UNCalendarNotificationTrigger(DateComponents dateComponents, bool repeats)
      : UNNotificationTrigger(repeats), dateComponents_(std::move(dateComponents)) {}

  const DateComponents& dateComponents() const { return dateComponents_; }
  // The first matching date after now; nullopt when no date matches.
  std::optional<double> nextTriggerDate() const;
  // The first matching date strictly after `date`.
  std::optional<double> nextTriggerDateAfter(double date) const;

 private:
  DateComponents dateComponents_;
};

class UNTimeIntervalNotificationTrigger final : public UNNotificationTrigger {
 public:
  static std::shared_ptr<const UNTimeIntervalNotificationTrigger> triggerWithTimeInterval(
      double timeInterval, bool repeats);

  UNTimeIntervalNotificationTrigger(double timeInterval, bool repeats)
      : UNNotificationTrigger(repeats), timeInterval_(timeInterval) {}

  // Seconds.
  double timeInterval() const { return timeInterval_; }
  // Now plus the interval, as if the request were added now; nullopt for an
  // interval the centre would refuse.
  std::optional<double> nextTriggerDate() const;

 private:
  double timeInterval_;
};

class UNPushNotificationTrigger final : public UNNotificationTrigger {
 public:
  static std::shared_ptr<const UNPushNotificationTrigger> trigger();
  UNPushNotificationTrigger() : UNNotificationTrigger(false) {}
};

}  // namespace platform
