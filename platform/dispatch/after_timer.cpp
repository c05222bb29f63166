#include "platform/dispatch/after_timer.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/fatal.h"

namespace platform::dispatch {

AfterTimer& AfterTimer::shared() {
  // Never destroyed: its thread may still use it while the process exits.
  static AfterTimer* const timer = new AfterTimer;
  return *timer;
}

void AfterTimer::schedule(Clock::time_point deadline, QueuePtr queue, Task task) {
  bool startThread;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({deadline, nextSequence_++, std::move(queue), std::move(task)});
    std::push_heap(entries_.begin(), entries_.end(), Later());
    startThread = !started_;
    started_ = true;
  }
  if (!startThread) {
    changed_.notify_one();
    return;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start the timer thread: ") + e.what());
  }
}

void AfterTimer::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: a push while waiting may move the entries.
    const Clock::time_point earliest = entries_.front().deadline;
    if (Clock::now() < earliest) {
      changed_.wait_until(lock, earliest);
      continue;
    }
    std::pop_heap(entries_.begin(), entries_.end(), Later());
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    lock.unlock();
    async(entry.queue, std::move(entry.task));
    entry = {};
    lock.lock();
  }
}

}  // namespace platform::dispatch
