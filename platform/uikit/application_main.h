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
// or SIGTERM, or when its run length has passed. The handlers of the two
// signals are in place from before the system prepares the launch until
// UIApplicationMain returns: a signal during the launch ends the application
// as soon as the launch is done (the script runtime stops a script that
// runs on), and one while the system prepares the launch ends it there. The
// main thread must notice a signal within a moment; when native code holds
// it longer, the process ends at once without its orderly end, with the
// status below. The run length comes from the
// arguments (`--run-for 5s` or `--run-for=5s`) or else from the environment
// variable CALM_RUN_FOR, in the units of duration.h; without one the
// application runs until told to stop. Other arguments are left to the
// program and to the system.
//
// Exit status: 0 after a termination, 128 + the signal's number after one by
// a signal (130 for SIGINT, 143 for SIGTERM), 1 when the application cannot
// be made (an unknown principal or delegate class, a system that refuses the
// launch), 2 for a run length that cannot be read.
//
// The operating system's part (opening the device, the launch options, the
// periodic work while the application runs) is an ApplicationSystem that the
// simulated device installs; without one the application runs alone.
//
// Threads: UIApplicationMain on the main thread only (elsewhere it logs and
// returns 1); requestApplicationTermination(), receivedTerminationSignal()
// and the system setters on any thread; a thread of UIApplicationMain's own
// hears the signals. Every ApplicationSystem method runs on the main thread.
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
// The termination signal (SIGINT or SIGTERM) that a running UIApplicationMain
// has received; 0 for none, and again once it has returned. Any thread; it
// reads one atomic, so a hot loop may ask it.
int receivedTerminationSignal();

}  // namespace platform
