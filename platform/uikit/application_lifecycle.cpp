/*
 * Carries out each application lifecycle transition in three steps: it sets the application's
 * state, calls the delegate if one is set, and posts the matching notification through post. The
 * "will" steps (resignActive, enterForeground) call the delegate and post while the old state
 * still holds, then change it. The "did" steps change the state first. launchIntoForeground and
 * terminate chain the single steps.
 */
#include "platform/uikit/application_lifecycle.h"

#include "platform/foundation/notification_center.h"
#include "platform/uikit/application_delegate.h"

namespace platform::lifecycle {
namespace {

// The application is the notification's object; userInfo defaults to an empty Value and is moved
// into the notification center.
void post(const std::shared_ptr<UIApplication>& application, const char* name,
          Value userInfo = Value()) {
  NotificationCenter::defaultCenter()->post(name, application, std::move(userInfo));
}

}  // namespace

bool finishLaunching(const std::shared_ptr<UIApplication>& application,
                     const Value& launchOptions) {
  application->setApplicationState(UIApplicationState::Inactive);
  bool answer = true;
  if (auto delegate = application->delegate()) {
    answer = delegate->didFinishLaunchingWithOptions(*application, launchOptions);
  }
  // The notification is posted even when the delegate answered false; that answer only becomes the
  // return value.
  post(application, kApplicationDidFinishLaunchingNotification, launchOptions);
  return answer;
}

void becomeActive(const std::shared_ptr<UIApplication>& application) {
  application->setApplicationState(UIApplicationState::Active);
  if (auto delegate = application->delegate()) delegate->applicationDidBecomeActive(*application);
  post(application, kApplicationDidBecomeActiveNotification);
}

void resignActive(const std::shared_ptr<UIApplication>& application) {
  if (auto delegate = application->delegate()) delegate->applicationWillResignActive(*application);
  post(application, kApplicationWillResignActiveNotification);
  // The state changes last, so the delegate and observers still see Active.
  application->setApplicationState(UIApplicationState::Inactive);
}

void enterBackground(const std::shared_ptr<UIApplication>& application) {
  application->setApplicationState(UIApplicationState::Background);
  if (auto delegate = application->delegate()) {
    delegate->applicationDidEnterBackground(*application);
  }
  post(application, kApplicationDidEnterBackgroundNotification);
}

void enterForeground(const std::shared_ptr<UIApplication>& application) {
  if (auto delegate = application->delegate()) {
    delegate->applicationWillEnterForeground(*application);
  }
  post(application, kApplicationWillEnterForegroundNotification);
  application->setApplicationState(UIApplicationState::Inactive);
}

void willTerminate(const std::shared_ptr<UIApplication>& application) {
  if (auto delegate = application->delegate()) delegate->applicationWillTerminate(*application);
  post(application, kApplicationWillTerminateNotification);
}

bool launchIntoForeground(const std::shared_ptr<UIApplication>& application,
                          const Value& launchOptions) {
  bool answer = finishLaunching(application, launchOptions);
  becomeActive(application);
  return answer;
}

void terminate(const std::shared_ptr<UIApplication>& application) {
  // The state is read again after resignActive: from Active the app goes to Inactive and then
  // Background, while from Background it goes straight to willTerminate.
  if (application->applicationState() == UIApplicationState::Active) resignActive(application);
  if (application->applicationState() != UIApplicationState::Background) {
    enterBackground(application);
  }
  willTerminate(application);
}

}  // namespace platform::lifecycle
