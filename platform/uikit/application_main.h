// UIApplicationMain: the application's main loop.
//
// It makes the application object (the principal class, UIApplication by
// default) and the delegate (a class looked up by its runtime name), runs the
// launch (didFinishLaunchingWithOptions, the did-finish-launching and
// did-become-active notifications, see application_lifecycle.h), then runs
// the main run loop until the application is terminated, runs the orderly end
// (resign active, background, will terminate) and returns the exit status.
//
// The application is terminated by requestApplicationTermination(), by SIGINT
// or SIGTERM, or when its run length has passed. The run length comes from the
// arguments (`--run-for 5s` or `--run-for=5s`) or else from the environment
// variable CALM_RUN_FOR, in the units of duration.h; without one the
// application runs until told to stop. Other arguments are left to the
// program and to the system.
//
// Exit status: 0 after a termination, 1 when the application cannot be made
// (an unknown principal or delegate class, a system that refuses the launch),
// 2 for a run length that cannot be read.
//
// The operating system's part (opening the device, the launch options, the
// periodic work while the application runs) is an ApplicationSystem that the
// simulated device installs; without one the application runs alone.
//
// Threads: UIApplicationMain on the main thread only (elsewhere it logs and
// returns 1); requestApplicationTermination() and the system setters on any
// thread. Every ApplicationSystem method runs on the main thread.
#pragma once

#include <chrono>
#include <memory>

#include "platform/foundation/value.h"
#include "platform/uikit/application.h"

namespace platform {

class ApplicationSystem {
 public:
  virtual ~ApplicationSystem() = default;

  // Before the application object is made. Answering false ends
  // UIApplicationMain with status 1; the system logs why.
  virtual bool prepareLaunch(int argc, char* argv[]);
  // The options handed to didFinishLaunchingWithOptions: a dictionary or nil.
  virtual Value launchOptions();
  // After the launch, when the application is active.
  virtual void didLaunch(UIApplication& application);
  // About once every tickInterval() while the main loop runs.
  virtual void tick(UIApplication& application);
  virtual std::chrono::milliseconds tickInterval() const;
  // After the orderly end, before UIApplicationMain returns.
  virtual void didTerminate(UIApplication& application);
};

// The system UIApplicationMain consults; null for none.
void setApplicationSystem(std::shared_ptr<ApplicationSystem> system);
std::shared_ptr<ApplicationSystem> applicationSystem();

// `principalClassName` null means UIApplication; `delegateClassName` null
// means no delegate.
int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const char* delegateClassName);

// Makes a running UIApplicationMain end its loop; asked for before the loop
// runs, it ends the loop as soon as it starts. Cleared when UIApplicationMain
// returns.
void requestApplicationTermination();
// Whether UIApplicationMain is between its launch and its return.
bool isApplicationMainRunning();

}  // namespace platform
