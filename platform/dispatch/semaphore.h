// Semaphore: a counting semaphore. signal() adds one; wait() takes one,
// waiting for it when there is none.
//
// A Semaphore is a handle: copies refer to the same semaphore, so a task can
// capture one by value and signal it even after a waiter has timed out and
// gone.
//
// Threads: every method may be called on any thread. wait() blocks the caller
// and does not pump the main run loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace platform::dispatch {

class Semaphore {
 public:
  explicit Semaphore(long initialValue = 0);

  void signal() const;
  // Takes one, waiting at most `timeout` when given. Returns whether it took
  // one.
  bool wait(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
