// The main thread's run loop: it runs the main queue's tasks, one at a time in
// FIFO order, and only while the main thread pumps it. In the application
// ApplicationMain runs it until the process ends; a test pumps it until the
// condition it waits for holds.
//
// A task may pump the loop again (a nested loop); the nested loop goes on
// with the tasks behind it, so FIFO order holds across nesting.
//
// stop() makes the innermost run()/runUntil() return after the task in hand.
// A stop asked for while no run() is in progress is kept, and the next run()
// or runUntil() returns at once: a stop sent from another thread just before
// the loop starts is not lost.
//
// A pass is what the loop runs back to back: the tasks from one wake-up
// until the queue is empty, the loop stops or its deadline passes. A pass
// wrapper, when one is set, runs each pass, as the platform's loop wraps each
// pass in an autorelease pool: the script runtime makes each pass one entry
// into its engine.
//
// Threads: run(), runUntil(), runFor(), runOnce() and setPassWrapper() only
// on the main thread (elsewhere they end the process with a message); stop()
// on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class MainQueue;

class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Result { Stopped, TimedOut };

  static RunLoop& main();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs tasks until stop().
  void run();
  Result runUntil(Clock::time_point deadline);
  Result runFor(std::chrono::nanoseconds duration);
  // Waits up to `maxWait` for a task, then runs the tasks queued at that
  // moment (not those they post). A stop() during the wait ends it early; a
  // kept stop is left for the next run(). Returns how many tasks ran.
  std::size_t runOnce(std::chrono::nanoseconds maxWait = {});

  void stop();

  // `wrapper(pass, context)` must call `pass(context)` exactly once, and let
  // no exception through. Null for none.
  using Pass = void (*)(void* context);
  using PassWrapper = void (*)(Pass pass, void* context);
  void setPassWrapper(PassWrapper wrapper);

 private:
  friend class MainQueue;

  RunLoop() = default;
  void post(Task task);
  void requireMainThread(const char* method) const;
  // Waits until a task is queued, a stop arrives (`stopAware`) or the
  // deadline passes. Returns whether a task is queued.
  bool waitForTask(Clock::time_point deadline, bool stopAware);
  // Runs up to `count` tasks from the front, stopping early at the deadline
  // or, when `stopAware`, on a stop request.
  std::size_t runTasks(std::size_t count, bool stopAware, Clock::time_point deadline);
  bool takeStop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopRequested_ = false;
  std::uint64_t stops_ = 0;            // Counts stop() calls, so runOnce() wakes for one.
  PassWrapper passWrapper_ = nullptr;  // main thread only
};

}  // namespace platform::dispatch
