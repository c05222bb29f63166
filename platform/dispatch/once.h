// once(): runs a function exactly once per flag, however many threads ask at
// the same time; every caller returns only after it has run, and sees what it
// did. If the function throws, the exception reaches its caller and a later
// once() tries again. Calling once() on a flag from inside its own function
// deadlocks.
//
// Threads: any.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace platform::dispatch {

class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  template <typename F>
  friend void once(OnceFlag& flag, F&& fn);

  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

template <typename F>
void once(OnceFlag& flag, F&& fn) {
  if (flag.done_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(flag.mutex_);
  if (flag.done_.load(std::memory_order_relaxed)) return;
  std::forward<F>(fn)();
  flag.done_.store(true, std::memory_order_release);
}

}  // namespace platform::dispatch
