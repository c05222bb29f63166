#include "platform/dispatch/thread_cache.h"

#include <system_error>
#include <thread>

#include "platform/dispatch/fatal.h"

namespace platform::dispatch {

ThreadCache& ThreadCache::shared() {
  // Never destroyed: detached threads may still use it while the process exits.
  static ThreadCache* const cache = new ThreadCache;
  return *cache;
}

void ThreadCache::run(Task job) {
  bool startThread;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    startThread = jobs_.size() > idleThreads_;
  }
  if (!startThread) {
    jobArrived_.notify_one();
    return;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start a worker thread: ") + e.what());
  }
}

void ThreadCache::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A new thread is started for a job already queued: look before waiting.
    if (jobs_.empty()) {
      ++idleThreads_;
      bool gotJob = jobArrived_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
      --idleThreads_;
      if (!gotJob) return;
    }
    Task job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // The job's captures die outside the lock.
    lock.lock();
  }
}

}  // namespace platform::dispatch
