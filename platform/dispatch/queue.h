// Dispatch queues: where a task runs.
//
// - The main queue runs its tasks on the main thread, one at a time in FIFO
//   order, and only while the main thread pumps its run loop (run_loop.h).
// - The global queues, one per priority, share a small thread pool; their
//   tasks may run concurrently. Higher priorities are picked first.
// - A serial queue, made with a label, runs its tasks one at a time in
//   submission order on a worker thread. Its pending tasks keep it alive: the
//   last reference may be dropped while tasks are still queued, and they run.
//
// async() returns at once. sync() returns when the task has run:
// - onto the main queue it runs the task inline when called on the main
//   thread, and otherwise waits for the main run loop to run it;
// - onto a global queue it runs the task inline on the caller's thread;
// - onto a serial queue it waits until the queue reaches the task, then runs
//   it on the caller's thread while the queue's worker waits, so the queue
//   still runs one task at a time. A sync onto a serial queue the caller is
//   already running on (directly or through nested syncs) would deadlock, and
//   ends the process with a message instead.
// An exception thrown by a sync task reaches the caller of sync(). One thrown
// by any other task ends the process with a message.
//
// Threads: every function here may be called on any thread; Queue objects are
// immutable and shared freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

using Task = std::function<void()>;

enum class Priority { High, Default, Low, Background };

class Queue {
 public:
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const { return label_; }

  // Whether the calling code runs on this queue: inside one of its tasks (or a
  // sync onto it). The main thread is always on the main queue.
  virtual bool isCurrent() const;

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
  friend void async(const std::shared_ptr<Queue>& queue, Task task);
  friend void sync(const std::shared_ptr<Queue>& queue, Task task);

  virtual void enqueue(Task task) = 0;
  virtual void runSync(Task task) = 0;

  const std::string label_;
};

using QueuePtr = std::shared_ptr<Queue>;

inline constexpr const char* kMainQueueLabel = "com.apple.main-thread";

QueuePtr mainQueue();
QueuePtr globalQueue(Priority priority = Priority::Default);
QueuePtr createSerialQueue(std::string label);

// The label of the queue the calling code runs on: the innermost one when
// syncs nest, kMainQueueLabel on the main thread outside other queues, empty
// on a thread that belongs to no queue.
std::string currentQueueLabel();

void async(const QueuePtr& queue, Task task);
void sync(const QueuePtr& queue, Task task);
// Names a task that after() holds until its delay has passed, so that it can
// be withdrawn. A default ticket names nothing.
struct AfterTicket {
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t sequence = 0;
};

// Submits `task` to `queue` once `delay` has passed (at once when it is not
// positive, and the ticket then names nothing). The queue is kept alive until
// then.
AfterTicket after(const QueuePtr& queue, std::chrono::nanoseconds delay, Task task);
// Withdraws a task that after() still holds: it never runs, and it and its
// queue are released before this returns. False when the task has been
// submitted already (it may be running), was withdrawn, or the ticket names
// nothing. A task that waits long and is withdrawn often (a script's
// cleared timers) costs nothing once withdrawn.
bool cancelAfter(const AfterTicket& ticket);

}  // namespace platform::dispatch
