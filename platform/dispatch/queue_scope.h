// Which queues the calling thread is inside, innermost first: a worker pushes
// its queue while it runs a task, and a sync that runs inline pushes the
// target queue on top of the caller's. This is what isCurrent() and
// currentQueueLabel() read, and how a deadlocking sync is caught. Internal to
// platform/dispatch.
//
// Threads: a scope belongs to the thread that made it and must be destroyed
// there, in reverse order of creation.
#pragma once

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class QueueScope {
 public:
  explicit QueueScope(const Queue* queue);
  ~QueueScope();
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;

  // The innermost queue of the calling thread, or null.
  static const Queue* innermost();
  static bool contains(const Queue* queue);

 private:
  const Queue* queue_;
  QueueScope* outer_;
};

// Runs an asynchronous task of `queue` inside its scope. An exception leaving
// the task ends the process with a message naming the queue: nobody is there
// to receive it.
void runTaskOn(const Queue* queue, Task& task);

}  // namespace platform::dispatch
