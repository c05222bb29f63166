/*
 * Keeps each group's count, pending notify() tasks and waiters in one shared State behind a mutex,
 * so every copy of the handle sees the same count. enter() and async(group, ...) raise the count;
 * leave() lowers it and, at zero, wakes every wait() and submits the stored notifications after
 * releasing the lock.
 */
#include "platform/dispatch/group.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/fatal.h"

namespace platform::dispatch {

struct Group::State {
  std::mutex mutex;
  std::condition_variable empty;
  std::size_t count = 0;
  std::vector<std::pair<QueuePtr, Task>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() {
  std::vector<std::pair<QueuePtr, Task>> notifications;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) fatal("Group::leave without a matching enter");
    // Only the leave that reaches zero goes on: with a count of 2, the first leave returns here
    // and the second flushes the notifications.
    if (--state_->count > 0) return;
    notifications.swap(state_->notifications);
    // Notified under the lock: a waiter may destroy the group once it returns.
    state_->empty.notify_all();
  }
  // Submitted after the lock is released, so enqueueing never holds the group's mutex.
  for (auto& [queue, task] : notifications) async(queue, std::move(task));
}

bool Group::wait(std::optional<std::chrono::nanoseconds> timeout) const {
  std::unique_lock lock(state_->mutex);
  auto isEmpty = [this] { return state_->count == 0; };
  if (!timeout) {
    state_->empty.wait(lock, isEmpty);
    return true;
  }
  return state_->empty.wait_for(lock, *timeout, isEmpty);
}

void Group::notify(QueuePtr queue, Task task) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(std::move(queue), std::move(task));
      return;
    }
  }
  // The count was zero when checked, so the task is submitted at once instead of being stored.
  async(queue, std::move(task));
}

void async(const Group& group, const QueuePtr& queue, Task task) {
  Group entered = group;
  entered.enter();
  // The captured copy keeps the group's state alive until the task ends, and LeaveOnExit leaves
  // once task() returns or throws.
  async(queue, [entered, task = std::move(task)]() mutable {
    struct LeaveOnExit {
      Group& group;
      ~LeaveOnExit() { group.leave(); }
    } leaveOnExit{entered};
    task();
  });
}

}  // namespace platform::dispatch
