// The timer behind after(): one thread that sleeps until the earliest
// deadline and then submits the task to its queue. Internal to
// platform/dispatch.
//
// The thread starts with the first timer, is detached, and the timer is never
// destroyed, so the process can exit with timers pending.
//
// Threads: schedule() may be called on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class AfterTimer {
 public:
  using Clock = std::chrono::steady_clock;

  static AfterTimer& shared();

  void schedule(Clock::time_point deadline, QueuePtr queue, Task task);

 private:
  struct Entry {
    Clock::time_point deadline;
    std::uint64_t sequence;  // Keeps equal deadlines in scheduling order.
    QueuePtr queue;
    Task task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
    }
  };

  AfterTimer() = default;
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;  // A heap under Later: the earliest at the front.
  std::uint64_t nextSequence_ = 0;
  bool started_ = false;
};

}  // namespace platform::dispatch
