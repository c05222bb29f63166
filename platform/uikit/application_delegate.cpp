/*
 * Default bodies for the delegate: launch answers true, every other event does nothing, and the
 * window property keeps nothing, so a subclass that wants a window must override both accessors.
 */
#include "platform/uikit/application_delegate.h"

#include "platform/uikit/window.h"

namespace platform {

bool UIApplicationDelegate::didFinishLaunchingWithOptions(UIApplication&, const Value&) {
  return true;
}

void UIApplicationDelegate::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                             const Bytes&) {}

void UIApplicationDelegate::applicationDidBecomeActive(UIApplication&) {}
void UIApplicationDelegate::applicationWillResignActive(UIApplication&) {}
void UIApplicationDelegate::applicationDidEnterBackground(UIApplication&) {}
void UIApplicationDelegate::applicationWillEnterForeground(UIApplication&) {}
void UIApplicationDelegate::applicationWillTerminate(UIApplication&) {}

// Stays null even after setWindow, since the default setter discards its argument.
std::shared_ptr<UIWindow> UIApplicationDelegate::window() const { return nullptr; }
void UIApplicationDelegate::setWindow(std::shared_ptr<UIWindow>) {}

}  // namespace platform
