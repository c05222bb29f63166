// Threads for jobs that may block for long (a serial queue's drain, which can
// wait on other queues): each job gets a thread of its own, taken from the
// idle ones or started anew. A thread idle for a while ends. Internal to
// platform/dispatch.
//
// The threads are detached and the cache is never destroyed, so a process can
// exit while they wait, and none of them touches state torn down at exit.
//
// Threads: run() may be called on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class ThreadCache {
 public:
  static ThreadCache& shared();

  void run(Task job);

 private:
  ThreadCache() = default;
  void serve();

  static constexpr std::chrono::seconds kIdleLifetime{10};

  std::mutex mutex_;
  std::condition_variable jobArrived_;
  std::deque<Task> jobs_;
  std::size_t idleThreads_ = 0;
};

}  // namespace platform::dispatch
