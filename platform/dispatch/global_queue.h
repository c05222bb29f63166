// The global concurrent queues and the thread pool they share. Internal to
// platform/dispatch; callers use globalQueue() from queue.h.
//
// The pool starts its threads as work arrives, up to a fixed size taken from
// the hardware (at least two). Its threads are detached and it is never
// destroyed, so the process can exit while they wait.
//
// Threads: every method may be called on any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class GlobalQueue;

class GlobalPool {
 public:
  static GlobalPool& shared();

  void post(const GlobalQueue* queue, Task task);
  std::size_t maxThreads() const { return maxThreads_; }

 private:
  struct Item {
    const GlobalQueue* queue;
    Task task;
  };
  static constexpr std::size_t kPriorityCount = 4;

  GlobalPool();
  void serve();
  bool hasWork() const;

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable workArrived_;
  std::array<std::deque<Item>, kPriorityCount> queues_;  // Indexed by Priority.
  std::size_t threads_ = 0;
  std::size_t idleThreads_ = 0;
};

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(Priority priority, std::string label);
  Priority priority() const { return priority_; }

 private:
  void enqueue(Task task) override;
  void runSync(Task task) override;

  const Priority priority_;
};

}  // namespace platform::dispatch
