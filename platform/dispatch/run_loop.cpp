/*
 * Pumps the main loop's task deque on the main thread: runUntil() alternates waitForTask(), which
 * sleeps on wake_ until a task, a stop or the deadline, with runTasks(), which pops tasks one at a
 * time under the mutex and runs them unlocked, inside the pass wrapper when set. post() and stop()
 * change state under the mutex and notify wake_.
 */
#include "platform/dispatch/run_loop.h"

#include <limits>
#include <string>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue_scope.h"

namespace platform::dispatch {

RunLoop& RunLoop::main() {
  // Never destroyed: other threads may post to it while the process exits.
  static RunLoop* const loop = new RunLoop;
  return *loop;
}

void RunLoop::run() { runUntil(Clock::time_point::max()); }

RunLoop::Result RunLoop::runUntil(Clock::time_point deadline) {
  requireMainThread("runUntil");
  for (;;) {
    // Checked before waiting, so a stop kept from before the loop started returns at once.
    if (takeStop()) return Result::Stopped;
    if (waitForTask(deadline, true)) {
      runTasks(std::numeric_limits<std::size_t>::max(), true, deadline);
    }
    // A stop that arrives as the deadline passes is still reported as Stopped, and consumed.
    if (Clock::now() >= deadline) return takeStop() ? Result::Stopped : Result::TimedOut;
  }
}

RunLoop::Result RunLoop::runFor(std::chrono::nanoseconds duration) {
  return runUntil(Clock::now() + duration);
}

std::size_t RunLoop::runOnce(std::chrono::nanoseconds maxWait) {
  requireMainThread("runOnce");
  // Not stop-aware, so a kept stop does not end this wait; only a new stop() changes stops_ and
  // wakes it.
  if (!waitForTask(Clock::now() + maxWait, false)) return 0;
  std::size_t queued;
  {
    std::lock_guard lock(mutex_);
    // Counting first fixes the batch: with 3 queued, a first task that posts another still leaves
    // the new one for a later call.
    queued = tasks_.size();
  }
  return runTasks(queued, false, Clock::time_point::max());
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    ++stops_;
  }
  wake_.notify_all();
}

void RunLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void RunLoop::requireMainThread(const char* method) const {
  if (!isMainThread()) fatal(std::string("RunLoop::") + method + " called off the main thread");
}

bool RunLoop::waitForTask(Clock::time_point deadline, bool stopAware) {
  std::unique_lock lock(mutex_);
  const std::uint64_t stopsBefore = stops_;
  auto ready = [&] {
    return !tasks_.empty() || stops_ != stopsBefore || (stopAware && stopRequested_);
  };
  if (deadline == Clock::time_point::max()) {
    wake_.wait(lock, ready);
  } else {
    wake_.wait_until(lock, deadline, ready);
  }
  return !tasks_.empty();
}

void RunLoop::setPassWrapper(PassWrapper wrapper) {
  requireMainThread("setPassWrapper");
  passWrapper_ = wrapper;
}

std::size_t RunLoop::runTasks(std::size_t count, bool stopAware, Clock::time_point deadline) {
  struct Pass {
    RunLoop* loop;
    std::size_t count;
    bool stopAware;
    Clock::time_point deadline;
    std::size_t ran = 0;

    void run() {
      const Queue* main = mainQueue().get();
      // A task that posts another must not keep runUntil() past its deadline.
      while (ran < count && (deadline == Clock::time_point::max() || Clock::now() < deadline)) {
        Task task;
        {
          std::lock_guard lock(loop->mutex_);
          // Checked for each task under the lock, so stop() takes effect after the task in hand,
          // and a task posted during the pass runs in the same pass.
          if (loop->tasks_.empty() || (stopAware && loop->stopRequested_)) break;
          task = std::move(loop->tasks_.front());
          loop->tasks_.pop_front();
        }
        runTaskOn(main, task);
        ++ran;
      }
    }
  } pass{this, count, stopAware, deadline};
  if (passWrapper_) {
    // A lambda without captures converts to the plain function pointer the wrapper takes; context
    // carries the Pass.
    passWrapper_([](void* context) { static_cast<Pass*>(context)->run(); }, &pass);
  } else {
    pass.run();
  }
  return pass.ran;
}

bool RunLoop::takeStop() {
  std::lock_guard lock(mutex_);
  bool requested = stopRequested_;
  stopRequested_ = false;
  return requested;
}

}  // namespace platform::dispatch
