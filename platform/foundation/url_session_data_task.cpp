/*
 * Runs a data task's side of a transfer. Each response is posted to the data delegate on the
 * session's callback queue, and the calling thread blocks until the delegate answers, the task is
 * cancelled or the resource deadline passes. Body pieces are copied and posted one by one, and the
 * completion goes to the delegate's didCompleteWithError. When the session's delegate is not a
 * data delegate, there are no response or data calls and the transfer never waits.
 */
#include <atomic>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/url_session_task.h"

namespace platform {
namespace {

std::shared_ptr<URLSessionDataDelegate> dataDelegateOf(const URLSession& session) {
  return std::dynamic_pointer_cast<URLSessionDataDelegate>(session.delegate());
}

}  // namespace

// The delegate's answer to a response. Every copy of the completion handler
// shares one reply; when the last copy goes away unanswered the task is
// cancelled rather than left waiting for ever.
class URLSessionDataTask::ResponseReply {
 public:
  // Holds the task strongly, so the task lives as long as any copy of the handler.
  explicit ResponseReply(std::shared_ptr<URLSessionDataTask> task) : task_(std::move(task)) {}
  ~ResponseReply() {
    // Nothing to do when the reply was already answered.
    if (answered_.load()) return;
    log("URLSession: the data delegate dropped the response completion handler of task %llu "
        "without calling it; the task is cancelled",
        static_cast<unsigned long long>(task_->taskIdentifier()));
    task_->answerResponse(URLSessionResponseDisposition::Cancel);
  }
  ResponseReply(const ResponseReply&) = delete;
  ResponseReply& operator=(const ResponseReply&) = delete;

  void answer(URLSessionResponseDisposition disposition) {
    // exchange makes the first answer the only one; later calls from any thread are ignored.
    if (!answered_.exchange(true)) task_->answerResponse(disposition);
  }

 private:
  const std::shared_ptr<URLSessionDataTask> task_;
  std::atomic<bool> answered_{false};
};

std::shared_ptr<URLSessionDataTask> URLSessionDataTask::self() {
  return std::static_pointer_cast<URLSessionDataTask>(shared_from_this());
}

ErrorPtr URLSessionDataTask::transferReceivedResponse(const HTTPURLResponsePtr& response) {
  setResponse(response);
  const std::string url = originalRequest().url().absoluteString();
  // Without a data delegate the body goes ahead at once, with no answer to wait for.
  if (!dataDelegateOf(session())) return nullptr;

  auto reply = std::make_shared<ResponseReply>(self());
  sessionPtr()->post([task = self(), reply, response] {
    auto delegate = dataDelegateOf(task->session());
    // When the task was cancelled before this callback ran, or the delegate is gone, the reply
    // answers Cancel instead of asking.
    if (!delegate || task->cancelRequested()) {
      reply->answer(URLSessionResponseDisposition::Cancel);
      return;
    }
    delegate->didReceiveResponse(
        task->session(), *task, response,
        [reply](URLSessionResponseDisposition disposition) { reply->answer(disposition); });
  });
  // Without this reset, the local copy would live until the wait below ends. A delegate that
  // dropped the handler could then never trigger the destructor's cancel, and the wait would last
  // until the deadline or for ever.
  reply.reset();  // The posted callback and the handler's copies own it now.

  std::unique_lock lock(mutex_);
  auto ready = [this] { return disposition_.has_value() || cancelRequestedLocked(); };
  if (std::optional<Clock::time_point> deadline = resourceDeadlineLocked()) {
    // wait_until returns the predicate's value, so false means the deadline came with no answer
    // and no cancel.
    if (!answered_.wait_until(lock, *deadline, ready)) {
      return makeURLError(url_error::kTimedOut, url, "no answer to the response in time");
    }
  } else {
    answered_.wait(lock, ready);
  }
  // A Cancel answer ends up here too, because answerResponse requests the cancel itself.
  if (cancelRequestedLocked()) return makeURLError(url_error::kCancelled, url);
  return nullptr;
}

void URLSessionDataTask::answerResponse(URLSessionResponseDisposition disposition) {
  std::lock_guard lock(mutex_);
  // The first disposition wins; a later one, even Cancel, changes nothing.
  if (disposition_) return;
  disposition_ = disposition;
  if (disposition == URLSessionResponseDisposition::Cancel) requestCancelLocked();
  answered_.notify_all();
}

// Wakes the wait in transferReceivedResponse, whose predicate also checks cancelRequestedLocked,
// so a cancel is seen while the task waits.
void URLSessionDataTask::wakeWaitersLocked() { answered_.notify_all(); }

ErrorPtr URLSessionDataTask::transferReceivedData(const std::uint8_t* bytes, std::size_t size) {
  // Counted even when no delegate will see the bytes.
  addReceived(size);
  if (!dataDelegateOf(session())) return nullptr;
  // The bytes are copied because the posted callback runs later, after this call has returned.
  sessionPtr()->post([task = self(), data = Bytes(bytes, bytes + size)] {
    // Bytes that were on their way when the task was cancelled are not
    // reported: nothing arrives after a cancel.
    if (task->cancelRequested()) return;
    if (auto delegate = dataDelegateOf(task->session())) {
      delegate->didReceiveData(task->session(), *task, data);
    }
  });
  return nullptr;
}

void URLSessionDataTask::deliverCompletion(ErrorPtr error) {
  auto delegate = std::dynamic_pointer_cast<URLSessionTaskDelegate>(session().delegate());
  if (delegate) delegate->didCompleteWithError(session(), *this, std::move(error));
}

}  // namespace platform
