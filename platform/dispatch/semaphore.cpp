#include "platform/dispatch/semaphore.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/fatal.h"

namespace platform::dispatch {

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable available;
  long value = 0;
};

Semaphore::Semaphore(long initialValue) : state_(std::make_shared<State>()) {
  if (initialValue < 0) fatal("Semaphore made with a negative value");
  state_->value = initialValue;
}

void Semaphore::signal() const {
  // Notified under the lock: a waiter holding the only other handle (say, by
  // reference) may destroy the state as soon as it can return.
  std::lock_guard lock(state_->mutex);
  ++state_->value;
  state_->available.notify_one();
}

bool Semaphore::wait(std::optional<std::chrono::nanoseconds> timeout) const {
  std::unique_lock lock(state_->mutex);
  auto positive = [this] { return state_->value > 0; };
  if (!timeout) {
    state_->available.wait(lock, positive);
  } else if (!state_->available.wait_for(lock, *timeout, positive)) {
    return false;
  }
  --state_->value;
  return true;
}

}  // namespace platform::dispatch
