/*
 * Makes the shared main and global queues and new serial queues, checks each async, sync and after
 * call for a null queue or an empty task, and forwards it to the queue's enqueue() or runSync(),
 * or to the shared AfterTimer for delayed work.
 */
#include "platform/dispatch/queue.h"

#include <array>

#include "platform/dispatch/after_timer.h"
#include "platform/dispatch/fatal.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue_scope.h"
#include "platform/dispatch/serial_queue.h"

namespace platform::dispatch {
namespace {

void requireQueue(const QueuePtr& queue, const char* operation) {
  if (!queue) fatal(std::string(operation) + " onto a null queue");
}

void requireTask(const Task& task, const char* operation) {
  if (!task) fatal(std::string(operation) + " of an empty task");
}

}  // namespace

bool Queue::isCurrent() const { return QueueScope::contains(this); }

QueuePtr mainQueue() {
  // The queues are never destroyed: tasks may be posted while the process exits.
  static const QueuePtr* const queue = new QueuePtr(std::make_shared<MainQueue>());
  return *queue;
}

QueuePtr globalQueue(Priority priority) {
  // Listed in Priority's order, so the cast below picks the queue for a priority: Priority::Low is
  // 2 and selects the third entry.
  static const auto* const queues = new std::array<QueuePtr, 4>{
      std::make_shared<GlobalQueue>(Priority::High, "com.apple.root.user-initiated-qos"),
      std::make_shared<GlobalQueue>(Priority::Default, "com.apple.root.default-qos"),
      std::make_shared<GlobalQueue>(Priority::Low, "com.apple.root.utility-qos"),
      std::make_shared<GlobalQueue>(Priority::Background, "com.apple.root.background-qos"),
  };
  return (*queues)[static_cast<std::size_t>(priority)];
}

QueuePtr createSerialQueue(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

std::string currentQueueLabel() {
  // An inline sync pushes a scope, so a sync from the main thread onto a serial queue reports that
  // queue's label, not the main one.
  if (const Queue* queue = QueueScope::innermost()) return queue->label();
  return isMainThread() ? kMainQueueLabel : "";
}

void async(const QueuePtr& queue, Task task) {
  requireQueue(queue, "async");
  requireTask(task, "async");
  queue->enqueue(std::move(task));
}

void sync(const QueuePtr& queue, Task task) {
  requireQueue(queue, "sync");
  requireTask(task, "sync");
  queue->runSync(std::move(task));
}

AfterTicket after(const QueuePtr& queue, std::chrono::nanoseconds delay, Task task) {
  requireQueue(queue, "after");
  requireTask(task, "after");
  // A zero or negative delay skips the timer and returns a default ticket, which names nothing.
  if (delay <= std::chrono::nanoseconds::zero()) {
    async(queue, std::move(task));
    return {};
  }
  // The deadline is fixed on the steady clock now, so wall-clock changes do not move it.
  return AfterTimer::shared().schedule(AfterTimer::Clock::now() + delay, queue, std::move(task));
}

bool cancelAfter(const AfterTicket& ticket) { return AfterTimer::shared().cancel(ticket); }

}  // namespace platform::dispatch
