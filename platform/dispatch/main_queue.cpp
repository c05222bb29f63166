#include "platform/dispatch/main_queue.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue_scope.h"
#include "platform/dispatch/run_loop.h"

namespace platform::dispatch {
namespace {

// What a thread waiting in sync() learns from the main thread. Shared, since
// the main thread may still be leaving it when the waiter wakes and returns.
struct SyncResult {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr exception;
};

}  // namespace

bool MainQueue::isCurrent() const { return isMainThread(); }

void MainQueue::enqueue(Task task) { RunLoop::main().post(std::move(task)); }

void MainQueue::runSync(Task task) {
  if (isMainThread()) {
    // Waiting for the loop that this thread itself pumps would never end.
    QueueScope scope(this);
    task();
    return;
  }
  auto result = std::make_shared<SyncResult>();
  RunLoop::main().post([result, task = std::move(task)] {
    std::exception_ptr exception;
    try {
      task();
    } catch (...) {
      exception = std::current_exception();
    }
    {
      std::lock_guard lock(result->mutex);
      result->done = true;
      result->exception = exception;
    }
    result->finished.notify_all();
  });
  std::unique_lock lock(result->mutex);
  result->finished.wait(lock, [&] { return result->done; });
  if (result->exception) std::rethrow_exception(result->exception);
}

}  // namespace platform::dispatch
