#include "platform/dispatch/after_timer.h"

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

AfterTicket AfterTimer::schedule(Clock::time_point deadline, QueuePtr queue, Task task) {
  AfterTicket ticket;
  bool startThread;
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    ticket = {deadline, nextSequence_++};
    auto [entry, added] =
        entries_.emplace(Key{deadline, ticket.sequence}, Entry{std::move(queue), std::move(task)});
    earliest = entry == entries_.begin();
    startThread = !started_;
    started_ = true;
  }
  if (!startThread) {
    // Only a new earliest deadline changes how long the thread sleeps.
    if (earliest) changed_.notify_one();
    return ticket;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start the timer thread: ") + e.what());
  }
  return ticket;
}

bool AfterTimer::cancel(const AfterTicket& ticket) {
  if (ticket.sequence == 0) return false;
  Entry withdrawn;
  {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(Key{ticket.deadline, ticket.sequence});
    if (entry == entries_.end()) return false;
    withdrawn = std::move(entry->second);
    entries_.erase(entry);
  }
  // The task goes outside the lock: what it captured may schedule timers as
  // it is destroyed.
  return true;
}

std::size_t AfterTimer::pendingCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void AfterTimer::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: the entry may be withdrawn while the thread waits.
    const Clock::time_point earliest = entries_.begin()->first.first;
    if (Clock::now() < earliest) {
      changed_.wait_until(lock, earliest);
      continue;
    }
    Entry entry = std::move(entries_.begin()->second);
    entries_.erase(entries_.begin());
    lock.unlock();
    async(entry.queue, std::move(entry.task));
    entry = {};
    lock.lock();
  }
}

}  // namespace platform::dispatch
