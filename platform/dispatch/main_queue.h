// The main queue: its tasks go to the main thread's run loop. Internal to
// platform/dispatch; callers use mainQueue() from queue.h.
//
// Threads: every method may be called on any thread.
#pragma once

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue(kMainQueueLabel) {}
  bool isCurrent() const override;

 private:
  void enqueue(Task task) override;
  void runSync(Task task) override;
};

}  // namespace platform::dispatch
