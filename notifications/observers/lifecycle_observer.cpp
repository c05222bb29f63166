#include "notifications/observers/lifecycle_observer.h"

#include "notifications/core/rolling_operations.h"
#include "notifications/observers/center_delegate.h"
#include "platform/dispatch/once.h"
#include "platform/foundation/log.h"

namespace {

// The class-load hook: observation must be in place before the application
// posts its first lifecycle notification.
const bool gLoaded = (ChimelyCoreNSNotificationCenter::load(), true);

}  // namespace

std::shared_ptr<ChimelyCoreNSNotificationCenter> ChimelyCoreNSNotificationCenter::instance() {
  static const std::shared_ptr<ChimelyCoreNSNotificationCenter> observer(
      new ChimelyCoreNSNotificationCenter);
  return observer;
}

void ChimelyCoreNSNotificationCenter::load() { instance()->observe(); }

void ChimelyCoreNSNotificationCenter::observe() {
  static platform::dispatch::OnceFlag onceFlag;
  platform::dispatch::once(onceFlag, [this] {
    const auto center = platform::NotificationCenter::defaultCenter();
    // The instance lives for the process, so the observers may hold it.
    center->addObserver(platform::kApplicationDidFinishLaunchingNotification,
                        [this](const platform::Notification& notification) {
                          application_onDidFinishLaunchingNotification(notification);
                        });
    center->addObserver(platform::kApplicationDidBecomeActiveNotification,
                        [this](const platform::Notification& notification) {
                          application_didBecomeActiveNotification(notification);
                        });
  });
}

void ChimelyCoreNSNotificationCenter::application_onDidFinishLaunchingNotification(
    const platform::Notification& /*notification*/) {
  const auto delegate = ChimelyCoreUNUserNotificationCenter::instance();
  delegate->markInitialNotificationGathered();
  // A request the script layer made while launching is answered before the
  // delegate takes over, so nothing arriving in between can change it.
  delegate->getInitialNotification();
  delegate->observe();
}

void ChimelyCoreNSNotificationCenter::application_didBecomeActiveNotification(
    const platform::Notification& /*notification*/) {
  ChimelyCoreUNUserNotificationCenter::instance()->rechainUserNotificationCenterDelegate();
  ChimelyCore::topUpRollingTimestampTriggersWithCompletion([](platform::ErrorPtr error) {
    if (!error) return;
    platform::log(
        "ChimelyCore: Failed to top up rolling timestamp triggers after app became "
        "active: %@",
        error);
  });
}
