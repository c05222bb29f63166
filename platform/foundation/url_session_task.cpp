/*
 * Implements the state machine shared by data and download tasks. A task starts Suspended;
 * resume() makes it Running and starts a Transfer whose handlers call the subclass hooks on the
 * worker thread. Either cancel() or the transfer's end reaches complete(), which marks the task
 * Completed and passes delivery to the session. mutex_ guards the mutable state. Transfer::start()
 * and cancel() are called only after the lock is released, because a transfer may end on the
 * calling thread and its handlers take mutex_ again.
 */
#include "platform/foundation/url_session_task.h"

#include <utility>

#include "platform/foundation/url_error.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/url_transfer.h"

namespace platform {

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, std::uint64_t identifier,
                               URLRequest request)
    : session_(std::move(session)), identifier_(identifier), request_(std::move(request)) {}

URLSessionTask::~URLSessionTask() {
  // A running task is kept alive by its worker, so only one that never ran
  // can go away unfinished; the session must not wait for it.
  if (state_ != URLSessionTaskState::Completed) session_->taskAbandoned(identifier_);
}

URLSessionTaskState URLSessionTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

URLResponsePtr URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

ErrorPtr URLSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::int64_t URLSessionTask::countOfBytesReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool URLSessionTask::cancelRequested() const {
  std::lock_guard lock(mutex_);
  return cancelRequested_;
}

void URLSessionTask::setResponse(URLResponsePtr response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

void URLSessionTask::addReceived(std::size_t count) {
  std::lock_guard lock(mutex_);
  received_ += static_cast<std::int64_t>(count);
}

// Used by subclasses too. A Completed task is left as it is; any other task becomes Canceling, and
// waiters are woken so a worker blocked on the delegate's answer sees the cancel.
void URLSessionTask::requestCancelLocked() {
  if (state_ == URLSessionTaskState::Completed) return;
  cancelRequested_ = true;
  state_ = URLSessionTaskState::Canceling;
  wakeWaitersLocked();
}

void URLSessionTask::resume() {
  std::shared_ptr<url_internal::Transfer> transfer;
  {
    std::lock_guard lock(mutex_);
    if (state_ != URLSessionTaskState::Suspended) return;
    state_ = URLSessionTaskState::Running;
    // A resource time-out of 2.5 seconds gives a deadline 2.5 seconds from now; zero or a negative
    // value leaves resourceDeadline_ empty.
    const double resourceTimeout = session_->configuration().timeoutIntervalForResource;
    if (resourceTimeout > 0) {
      resourceDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(resourceTimeout));
    }
    // The session's request time-out becomes the transfer's idle limit, and the resource time-out
    // becomes its limit for the whole transfer.
    url_internal::TransferRequest transferRequest{
        request_.url().absoluteString(), session_->requestTimeoutFor(request_), resourceTimeout};
    // The handlers keep the task alive until the transfer has finished; the
    // transfer drops them then, and complete() drops the transfer.
    auto self = shared_from_this();
    url_internal::TransferHandlers handlers{
        [self](const HTTPURLResponsePtr& response) {
          return self->transferReceivedResponse(response);
        },
        [self](const std::uint8_t* bytes, std::size_t size) {
          return self->transferReceivedData(bytes, size);
        },
        [self](ErrorPtr error) { self->finishTransfer(std::move(error)); }};
    transfer = url_internal::Transfer::create(std::move(transferRequest), std::move(handlers));
    transfer_ = transfer;
  }
  transfer->start();
}

void URLSessionTask::cancel() {
  std::shared_ptr<url_internal::Transfer> transfer;
  bool neverRan = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling) {
      return;
    }
    // A suspended task has no transfer, so nothing else would ever complete it; it completes here
    // with kCancelled.
    neverRan = state_ == URLSessionTaskState::Suspended;
    requestCancelLocked();
    transfer = transfer_;
  }
  if (neverRan) {
    complete(makeURLError(url_error::kCancelled, request_.url().absoluteString()));
  } else if (transfer) {
    // A running transfer ends on its worker with kCancelled, which reaches complete() through
    // finishTransfer().
    transfer->cancel();
  }
}

void URLSessionTask::finishTransfer(ErrorPtr error) {
  // Once cancel was requested, any outcome is reported as kCancelled. transferEnded() still runs,
  // so a subclass can tidy up what it wrote.
  if (cancelRequested()) {
    error = makeURLError(url_error::kCancelled, request_.url().absoluteString());
  }
  complete(transferEnded(std::move(error)));
}

void URLSessionTask::complete(ErrorPtr error) {
  std::shared_ptr<url_internal::Transfer> transfer;
  {
    std::lock_guard lock(mutex_);
    // Makes a second call a no-op, for example when cancel() completes a suspended task and a
    // transfer ending could follow.
    if (state_ == URLSessionTaskState::Completed) return;
    state_ = URLSessionTaskState::Completed;
    error_ = error;
    // Dropping transfer_ breaks the cycle in which the task holds the transfer and the transfer's
    // handlers hold the task; the local reference is released when this method returns.
    transfer.swap(transfer_);
  }
  // The lambda keeps the task alive until the session has run deliverCompletion() on the delegate
  // queue.
  session_->taskCompleted(identifier_, [self = shared_from_this(), error = std::move(error)] {
    self->deliverCompletion(error);
  });
}

}  // namespace platform
