// The timer behind after(): one thread that sleeps until the earliest
// deadline and then submits the task to its queue. Internal to
// platform/dispatch.
//
// The entries are ordered by deadline, then by scheduling order, so that a
// ticket finds its entry again and a withdrawn entry is freed at once.
//
// The thread starts with the first timer, is detached, and the timer is never
// destroyed, so the process can exit with timers pending.
//
// Threads: every method may be called on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class AfterTimer {
 public:
  using Clock = std::chrono::steady_clock;

  static AfterTimer& shared();

  AfterTicket schedule(Clock::time_point deadline, QueuePtr queue, Task task);
  bool cancel(const AfterTicket& ticket);
  // The tasks held now, for tests.
  std::size_t pendingCount();

 private:
  // (deadline, sequence): the sequence keeps equal deadlines in scheduling
  // order.
  using Key = std::pair<Clock::time_point, std::uint64_t>;
  struct Entry {
    QueuePtr queue;
    Task task;
  };

  AfterTimer() = default;
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Entry> entries_;
  std::uint64_t nextSequence_ = 1;  // 0 is the ticket that names nothing.
  bool started_ = false;
};

}  // namespace platform::dispatch
