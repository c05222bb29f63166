#include "platform/dispatch/global_queue.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_scope.h"

namespace platform::dispatch {

GlobalPool& GlobalPool::shared() {
  // Never destroyed: detached threads may still use it while the process exits.
  static GlobalPool* const pool = new GlobalPool;
  return *pool;
}

GlobalPool::GlobalPool()
    : maxThreads_(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

void GlobalPool::post(const GlobalQueue* queue, Task task) {
  bool startThread = false;
  {
    std::lock_guard lock(mutex_);
    queues_[static_cast<std::size_t>(queue->priority())].push_back({queue, std::move(task)});
    // An idle thread takes one task: two posted while one thread is idle
    // need a second thread, or tasks that wait for each other never meet.
    std::size_t waiting = 0;
    for (const auto& q : queues_) waiting += q.size();
    if (waiting > idleThreads_ && threads_ < maxThreads_) {
      ++threads_;
      startThread = true;
    }
  }
  if (!startThread) {
    workArrived_.notify_one();
    return;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start a global queue thread: ") + e.what());
  }
}

bool GlobalPool::hasWork() const {
  return std::any_of(queues_.begin(), queues_.end(), [](const auto& q) { return !q.empty(); });
}

void GlobalPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    workArrived_.wait(lock, [this] { return hasWork(); });
    --idleThreads_;
    auto& queue =
        *std::find_if(queues_.begin(), queues_.end(), [](const auto& q) { return !q.empty(); });
    Item item = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    runTaskOn(item.queue, item.task);
    item.task = nullptr;  // The task's captures die outside the lock.
    lock.lock();
  }
}

GlobalQueue::GlobalQueue(Priority priority, std::string label)
    : Queue(std::move(label)), priority_(priority) {}

void GlobalQueue::enqueue(Task task) { GlobalPool::shared().post(this, std::move(task)); }

void GlobalQueue::runSync(Task task) {
  // Inline: a concurrent queue needs no turn, and taking a pool thread here
  // could deadlock a pool whose threads all wait in sync().
  QueueScope scope(this);
  task();
}

}  // namespace platform::dispatch
