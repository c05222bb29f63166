// A serial queue: one task at a time, in submission order. Internal to
// platform/dispatch; callers use createSerialQueue() from queue.h.
//
// While it has tasks the queue is drained by one thread from the ThreadCache,
// and that drain holds a reference to the queue, so the tasks still run after
// the last outside reference is gone.
//
// Threads: every method may be called on any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : Queue(std::move(label)) {}

 private:
  void enqueue(Task task) override;
  void runSync(Task task) override;
  void drain();

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool draining_ = false;
};

}  // namespace platform::dispatch
