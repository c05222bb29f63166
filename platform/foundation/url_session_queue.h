// CallbackQueue: where a URL session's delegate and completion callbacks
// run. Internal to the URL session.
//
// Callbacks run on the target queue one at a time, in the order they were
// posted, even when the target is a concurrent (global) queue: a session's
// callbacks never overlap, as on the platform. Each drain runs the callbacks
// queued when it starts and posts itself again for later ones, so a busy
// session does not hold the main queue for long.
//
// Threads: post() on any thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace platform::url_internal {

class CallbackQueue : public std::enable_shared_from_this<CallbackQueue> {
 public:
  explicit CallbackQueue(dispatch::QueuePtr target) : target_(std::move(target)) {}

  const dispatch::QueuePtr& target() const { return target_; }
  void post(std::function<void()> callback);

 private:
  void drain();

  const dispatch::QueuePtr target_;
  std::mutex mutex_;
  std::deque<std::function<void()>> callbacks_;
  bool scheduled_ = false;
};

}  // namespace platform::url_internal
