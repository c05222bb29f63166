#include "platform/dispatch/serial_queue.h"

#include <condition_variable>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_scope.h"
#include "platform/dispatch/thread_cache.h"

namespace platform::dispatch {
namespace {

// The meeting of a sync caller and the queue's worker: the worker says "your
// turn" when the queue reaches the sync, then waits for "done". Shared, since
// either side may be the last to leave it.
class Handoff {
 public:
  void signalTurn() { set(turn_); }
  void waitTurn() { wait(turn_); }
  void signalDone() { set(done_); }
  void waitDone() { wait(done_); }

 private:
  void set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }
  void wait(const bool& flag) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return flag; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool turn_ = false;
  bool done_ = false;
};

}  // namespace

void SerialQueue::enqueue(Task task) {
  bool startDrain;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    startDrain = !draining_;
    draining_ = true;
  }
  if (startDrain) ThreadCache::shared().run([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        draining_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    runTaskOn(this, task);
  }
}

void SerialQueue::runSync(Task task) {
  if (QueueScope::contains(this)) {
    fatal("sync onto serial queue '" + label() +
          "' from code already running on it would deadlock");
  }
  auto handoff = std::make_shared<Handoff>();
  enqueue([handoff] {
    handoff->signalTurn();
    handoff->waitDone();
  });
  handoff->waitTurn();
  struct DoneOnExit {
    Handoff& handoff;
    ~DoneOnExit() { handoff.signalDone(); }
  } doneOnExit{*handoff};
  QueueScope scope(this);
  task();
}

}  // namespace platform::dispatch
