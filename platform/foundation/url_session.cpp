/*
 * Keeps a session's tasks and drives the session to invalid. Each new task gets the next
 * identifier under mutex_ and is held in liveTasks_ only by a weak pointer, so the session does
 * not keep its tasks alive. Tasks report back through taskCompleted or taskAbandoned, which drop
 * them from the map. Once invalidation has begun and the map is empty,
 * postInvalidationIfDoneLocked posts didBecomeInvalidWithError a single time, behind every
 * completion already posted.
 */
#include "platform/foundation/url_session.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/foundation/url_session_queue.h"

namespace platform {
namespace {

constexpr const char* kDelegateQueueLabel = "com.calmtidebell.URLSession.delegateQueue";

}  // namespace

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration) {
  return sessionWithConfiguration(configuration, nullptr, nullptr);
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
    dispatch::QueuePtr delegateQueue) {
  // The session is created with new because the constructor is private. It must be owned by a
  // shared_ptr, since the task factories and the invalidation callback call shared_from_this.
  return std::shared_ptr<URLSession>(
      new URLSession(configuration, std::move(delegate), std::move(delegateQueue)));
}

URLSession::URLSession(const URLSessionConfiguration& configuration,
                       std::shared_ptr<URLSessionDelegate> delegate,
                       dispatch::QueuePtr delegateQueue)
    : configuration_(configuration),
      callbacks_(std::make_shared<url_internal::CallbackQueue>(
          delegateQueue ? std::move(delegateQueue)
                        : dispatch::createSerialQueue(kDelegateQueueLabel))),
      delegate_(std::move(delegate)) {}

URLSession::~URLSession() = default;

const dispatch::QueuePtr& URLSession::delegateQueue() const { return callbacks_->target(); }

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request) {
  std::lock_guard lock(mutex_);
  // admitTaskLocked throws before the task is built, and the lock_guard releases mutex_ as the
  // exception leaves.
  std::uint64_t identifier = admitTaskLocked();
  std::shared_ptr<URLSessionDataTask> task(
      new URLSessionDataTask(shared_from_this(), identifier, request));
  liveTasks_[identifier] = task;
  return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(const Url& url) {
  return dataTaskWithRequest(URLRequest(url));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(
    const URLRequest& request, URLSessionDownloadTask::Completion completion) {
  std::lock_guard lock(mutex_);
  std::uint64_t identifier = admitTaskLocked();
  std::shared_ptr<URLSessionDownloadTask> task(
      new URLSessionDownloadTask(shared_from_this(), identifier, request, std::move(completion)));
  liveTasks_[identifier] = task;
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithURL(
    const Url& url, URLSessionDownloadTask::Completion completion) {
  return downloadTaskWithRequest(URLRequest(url), std::move(completion));
}

std::uint64_t URLSession::admitTaskLocked() {
  if (invalidating_) {
    throw std::logic_error("Task created in a URL session that has been invalidated");
  }
  // Identifiers start at 1 and rise by one for each admitted task; a refused task takes none.
  return nextIdentifier_++;
}

void URLSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  // A second call does nothing.
  if (invalidating_) return;
  invalidating_ = true;
  postInvalidationIfDoneLocked();
}

void URLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<URLSessionTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    // There is no early return here as in finishTasksAndInvalidate. Calling it after that, or
    // twice, still cancels whatever is live, while invalidationPosted_ keeps the delegate to a
    // single didBecomeInvalidWithError.
    invalidating_ = true;
    for (const auto& [identifier, weak] : liveTasks_) {
      // Tasks already destroyed but not yet erased are skipped.
      if (auto task = weak.lock()) tasks.push_back(std::move(task));
    }
    // With no live tasks the invalidation is posted now; otherwise it follows the last task's
    // completion.
    postInvalidationIfDoneLocked();
  }
  for (const auto& task : tasks) task->cancel();
  // `tasks` may hold the last reference to a task; it is released here,
  // outside the lock that the task's destructor takes.
}

void URLSession::post(std::function<void()> callback) { callbacks_->post(std::move(callback)); }

void URLSession::taskCompleted(std::uint64_t identifier, std::function<void()> completion) {
  // Posting under the lock keeps a completion ahead of the invalidation that
  // another task's completion may post at the same moment.
  std::lock_guard lock(mutex_);
  liveTasks_.erase(identifier);
  callbacks_->post(std::move(completion));
  postInvalidationIfDoneLocked();
}

void URLSession::taskAbandoned(std::uint64_t identifier) {
  std::lock_guard lock(mutex_);
  liveTasks_.erase(identifier);
  postInvalidationIfDoneLocked();
}

void URLSession::postInvalidationIfDoneLocked() {
  // Posts only after invalidation has started and no task is left, and never a second time.
  if (!invalidating_ || invalidationPosted_ || !liveTasks_.empty()) return;
  invalidationPosted_ = true;
  // The captured shared pointer keeps the session alive until this callback runs, even if every
  // other owner has let go.
  callbacks_->post([self = shared_from_this()] {
    if (auto delegate = self->delegate()) delegate->didBecomeInvalidWithError(*self, nullptr);
    // Released only now, so the delegate lives through its last callback.
    std::shared_ptr<URLSessionDelegate> released;
    {
      std::lock_guard lock(self->mutex_);
      // The swap happens under the lock, but `released` is destroyed at the end of the callback,
      // outside it, so the delegate's destructor never runs with mutex_ held.
      released.swap(self->delegate_);
    }
  });
}

double URLSession::requestTimeoutFor(const URLRequest& request) const {
  const double fromRequest = request.timeoutInterval();
  const double fromConfiguration = configuration_.timeoutIntervalForRequest;
  // The shorter positive limit wins: a request of 30 and a configuration of 60 give 30. When
  // either is not positive the other applies: 0 and 60 give 60, and 30 and 0 give 30. Both 0 give
  // 0, which means no limit.
  if (fromRequest > 0 && fromConfiguration > 0) return std::min(fromRequest, fromConfiguration);
  return std::max(fromRequest, fromConfiguration);
}

}  // namespace platform
