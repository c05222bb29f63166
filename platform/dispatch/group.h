// Group: counts work in flight, so a caller can wait for all of it or be told
// when it is done.
//
// A Group is a handle: copies refer to the same group, so a task can capture
// one by value and the group outlives whoever made it. enter() and leave()
// must balance; a leave() without an enter() ends the process with a message.
// notify() tasks are submitted once the count falls to zero (at once when it
// is zero already), each to its queue, and then forgotten.
//
// Threads: every method may be called on any thread. wait() blocks the caller
// and does not pump the main run loop, so a wait on the main thread for work
// that needs the main queue never ends (or times out).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class Group {
 public:
  Group();

  void enter();
  void leave();
  // Waits until the count is zero, or until `timeout` has passed. Returns
  // whether the count reached zero.
  bool wait(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) const;
  void notify(QueuePtr queue, Task task) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Enters `group`, and leaves it when `task` has run on `queue`.
void async(const Group& group, const QueuePtr& queue, Task task);

}  // namespace platform::dispatch
