// The application's lifecycle transitions, as the system performs them. Each
// one sets the application's state, tells its delegate and posts the matching
// application notification on the default NotificationCenter, with the
// application as the notification's object.
//
// They check nothing: the caller (UIApplicationMain, the simulated device)
// runs them in an order the real system would, e.g. enterForeground before
// becomeActive when the application comes back from the background.
//
// Threads: main thread; the observers and the delegate run there, within the
// call.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "platform/uikit/application.h"

namespace platform::lifecycle {

// The state stays inactive; the delegate's didFinishLaunchingWithOptions runs
// with `launchOptions` (a dictionary or nil), then the did-finish-launching
// notification carries the options as its user info. Answers the delegate's
// answer (true without a delegate).
bool finishLaunching(const std::shared_ptr<UIApplication>& application, const Value& launchOptions);
// Active, then the delegate and the did-become-active notification.
void becomeActive(const std::shared_ptr<UIApplication>& application);
// The delegate and the will-resign-active notification while still active,
// then inactive.
void resignActive(const std::shared_ptr<UIApplication>& application);
// Background, then the delegate and the did-enter-background notification.
void enterBackground(const std::shared_ptr<UIApplication>& application);
// The delegate and the will-enter-foreground notification while still in the
// background, then inactive.
void enterForeground(const std::shared_ptr<UIApplication>& application);
// The delegate and the will-terminate notification; the state stays as it is.
void willTerminate(const std::shared_ptr<UIApplication>& application);

// A launch into the foreground: finishLaunching, then becomeActive.
bool launchIntoForeground(const std::shared_ptr<UIApplication>& application,
                          const Value& launchOptions);
// An orderly end from any state: resign active when active, enter the
// background when not already there, then willTerminate.
void terminate(const std::shared_ptr<UIApplication>& application);

}  // namespace platform::lifecycle
