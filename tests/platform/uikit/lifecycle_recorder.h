// Records, in order, what a lifecycle transition does: the delegate's calls
// and the application notifications posted, each with the state the
// application had at that moment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"

namespace platform::testing {

// Holds one observer on the default center for each of the six application notifications, for as
// long as the recorder exists.
class LifecycleRecorder {
 public:
  LifecycleRecorder() {
    for (const char* name :
         {kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
          kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
          kApplicationWillEnterForegroundNotification, kApplicationWillTerminateNotification}) {
      tokens_.push_back(
          NotificationCenter::defaultCenter()->addObserver(name, [this](const Notification& n) {
            record(n.name);
            // Only the most recent notification's userInfo and object are kept.
            lastUserInfo = n.userInfo;
            lastObject = n.object;
          }));
    }
  }
  ~LifecycleRecorder() {
    // Each token removes its own observer, so no callback reaches a destroyed recorder.
    for (auto token : tokens_) NotificationCenter::defaultCenter()->removeObserver(token);
  }

  void record(const std::string& what) {
    // The state is read when the event is recorded, giving for example
    // "delegate.didBecomeActive@active".
    events.push_back(what + "@" + toString(UIApplication::sharedApplication()->applicationState()));
  }

  std::vector<std::string> events;
  Value lastUserInfo;
  std::shared_ptr<void> lastObject;

 private:
  std::vector<ObserverToken> tokens_;
};

class RecordingDelegate : public UIApplicationDelegate {
 public:
  // With a null recorder the delegate still keeps launchOptions and counts launches, but records
  // no events.
  explicit RecordingDelegate(LifecycleRecorder* recorder = nullptr) : recorder_(recorder) {}
  void attach(LifecycleRecorder* recorder) { recorder_ = recorder; }

  bool didFinishLaunchingWithOptions(UIApplication&, const Value& options) override {
    launchOptions = options;
    ++launches;
    note("didFinishLaunching");
    // Always answers true, whatever options arrive.
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { note("didBecomeActive"); }
  void applicationWillResignActive(UIApplication&) override { note("willResignActive"); }
  void applicationDidEnterBackground(UIApplication&) override { note("didEnterBackground"); }
  void applicationWillEnterForeground(UIApplication&) override { note("willEnterForeground"); }
  void applicationWillTerminate(UIApplication&) override { note("willTerminate"); }

  Value launchOptions;
  int launches = 0;

 private:
  void note(const char* what) {
    // The "delegate." prefix keeps these events apart from notification names in the same list.
    if (recorder_) recorder_->record(std::string("delegate.") + what);
  }
  LifecycleRecorder* recorder_;
};

}  // namespace platform::testing
