/*
 * Runs posted callbacks on the target dispatch queue one at a time, in posting order. post()
 * appends under the mutex and schedules a drain only when none is pending. drain() swaps out the
 * whole batch and runs it without the lock, then either clears scheduled_ or schedules itself
 * again.
 */
#include "platform/foundation/url_session_queue.h"

namespace platform::url_internal {

void CallbackQueue::post(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    callbacks_.push_back(std::move(callback));
    if (scheduled_) return;
    scheduled_ = true;
  }
  dispatch::async(target_, [self = shared_from_this()] { self->drain(); });
}

void CallbackQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(callbacks_);
  }
  for (auto& callback : batch) {
    callback();
    callback = nullptr;  // Let go of what it holds before the next one runs.
  }
  {
    std::lock_guard lock(mutex_);
    if (callbacks_.empty()) {
      scheduled_ = false;
      return;
    }
  }
  dispatch::async(target_, [self = shared_from_this()] { self->drain(); });
}

}  // namespace platform::url_internal
