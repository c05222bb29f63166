// A small application for the tests of `sim` beside a running application:
// it runs on the device named by --device for the length of --run-for (or
// until SIGTERM), as the real application would, and keeps state of its own
// in the notification centre, so that a write `sim` made behind its back
// would be lost at its next save.
//
// At launch it asks for permission and schedules "from-app" an hour ahead;
// each response it hears becomes a pending request "heard-<action>"; at its
// end it schedules "at-exit".
//
// Threads: main() and the delegate on the main thread; the centre delegate
// on the centre's delivery queue.
#include <memory>
#include <string>

#include "platform/device/application_system.h"
#include "platform/dispatch/semaphore.h"
#include "platform/uikit/application_main.h"
#include "platform/uikit/runtime_class.h"
#include "platform/usernotifications/user_notification_center.h"

namespace {

using namespace platform;

// Adds a request `seconds` ahead and waits until the centre has it.
void schedule(const std::string& identifier, double seconds) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setTitle(identifier);
  dispatch::Semaphore added;
  UNUserNotificationCenter::currentNotificationCenter()->addNotificationRequest(
      UNNotificationRequest::requestWithIdentifier(
          identifier, content,
          UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(seconds, false)),
      [added](ErrorPtr) { added.signal(); });
  added.wait(std::chrono::seconds(10));
}

class CenterDelegate : public UNUserNotificationCenterDelegate {
 public:
  bool respondsTo(Selector selector) const override {
    return selector != Selector::OpenSettingsForNotification;
  }
  void willPresentNotification(
      const std::shared_ptr<UNUserNotificationCenter>&, const UNNotificationPtr&,
      std::function<void(UNNotificationPresentationOptions)> done) override {
    done(UNNotificationPresentationOptionList | UNNotificationPresentationOptionBanner);
  }
  void didReceiveNotificationResponse(const std::shared_ptr<UNUserNotificationCenter>&,
                                      const UNNotificationResponsePtr& response,
                                      std::function<void()> done) override {
    schedule("heard-" + response->actionIdentifier(), 86400);
    done();
  }
};

class PeerAppDelegate : public UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(UIApplication&, const Value&) override {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    center->setDelegate(centerDelegate_);
    dispatch::Semaphore asked;
    center->requestAuthorization(
        UNAuthorizationOptionAlert | UNAuthorizationOptionBadge | UNAuthorizationOptionSound,
        [asked](bool, ErrorPtr) { asked.signal(); });
    asked.wait(std::chrono::seconds(10));
    schedule("from-app", 3600);
    return true;
  }
  void applicationWillTerminate(UIApplication&) override { schedule("at-exit", 86400); }

 private:
  std::shared_ptr<CenterDelegate> centerDelegate_ = std::make_shared<CenterDelegate>();
};

const ClassRegistration kDelegate(RuntimeClass::of<PeerAppDelegate>("PeerApp.AppDelegate"));

}  // namespace

int main(int argc, char* argv[]) {
  platform::device::installDeviceApplicationSystem();
  return platform::UIApplicationMain(argc, argv, nullptr, "PeerApp.AppDelegate");
}
