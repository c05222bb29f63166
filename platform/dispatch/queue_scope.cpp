/*
 * Keeps each thread's scopes as a stack linked through outer_, headed by tInnermostScope, with no
 * allocation; contains() walks it from the innermost outward.
 */
#include "platform/dispatch/queue_scope.h"

#include <exception>
#include <string>

#include "platform/dispatch/fatal.h"

namespace platform::dispatch {
namespace {

thread_local QueueScope* tInnermostScope = nullptr;

}  // namespace

QueueScope::QueueScope(const Queue* queue) : queue_(queue), outer_(tInnermostScope) {
  tInnermostScope = this;
}

// Restoring outer_ is right only when scopes end in reverse order of creation.
QueueScope::~QueueScope() { tInnermostScope = outer_; }

const Queue* QueueScope::innermost() { return tInnermostScope ? tInnermostScope->queue_ : nullptr; }

bool QueueScope::contains(const Queue* queue) {
  for (const QueueScope* scope = tInnermostScope; scope; scope = scope->outer_) {
    if (scope->queue_ == queue) return true;
  }
  return false;
}

void runTaskOn(const Queue* queue, Task& task) {
  QueueScope scope(queue);
  try {
    task();
  } catch (const std::exception& e) {
    // Any exception becomes fatal(), so a failing task ends the process rather than escaping the
    // worker thread.
    fatal("uncaught exception in a task on queue '" + queue->label() + "': " + e.what());
  } catch (...) {
    fatal("uncaught exception in a task on queue '" + queue->label() + "'");
  }
}

}  // namespace platform::dispatch
