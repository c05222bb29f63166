// ChimelyCoreNSNotificationCenter: ties the module to the application's
// lifecycle with no call from the host or the script layer. From class load
// it observes, on the default NotificationCenter and from any sender:
// - did-finish-launching: lets a waiting initial-notification request be
//   answered, then makes ChimelyCoreUNUserNotificationCenter the centre's
//   delegate;
// - did-become-active: re-chains that delegate and tops the rolling window up
//   (without waiting for it; a failure is only logged).
// The observers are never removed.
//
// Registration happens in a static object of lifecycle_observer.cpp, so the
// application must keep that object file when linking the static
// `notifications` library (whole-archive), or reach instance() itself.
//
// Threads: instance() and observe() on any thread (observe is once-guarded).
// Both handlers run on the main thread, where the platform posts these
// notifications; the top-up runs on the rolling queue and completes on the
// main queue.
#pragma once

#include <memory>

#include "platform/foundation/notification_center.h"

class ChimelyCoreNSNotificationCenter {
 public:
  static std::shared_ptr<ChimelyCoreNSNotificationCenter> instance();

  // Runs when the class is loaded, before the application's entry point.
  static void load();

  // Registers the two observers once per process; later calls do nothing.
  void observe();

  void application_onDidFinishLaunchingNotification(const platform::Notification& notification);
  void application_didBecomeActiveNotification(const platform::Notification& notification);

  ChimelyCoreNSNotificationCenter(const ChimelyCoreNSNotificationCenter&) = delete;
  ChimelyCoreNSNotificationCenter& operator=(const ChimelyCoreNSNotificationCenter&) = delete;

 private:
  ChimelyCoreNSNotificationCenter() = default;
};
