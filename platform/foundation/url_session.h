// URL sessions over libcurl: a session, its data and download tasks, and the
// delegate it reports to.
//
// A task starts suspended; resume() starts the transfer on a worker thread of
// its own, and cancel() stops it at once from any thread. Each task reports,
// in order: the response, the body in pieces, then its completion (a nil
// error on success, whatever the HTTP status). A cancel, whether from
// cancel(), from the delegate's answer to the response or from
// invalidateAndCancel(), completes the task with url_error::kCancelled and no
// data is reported after it. A task fails with url_error::kTimedOut when the
// server sends nothing for the request time-out (the shorter of the request's
// and the configuration's), or when the whole transfer outlasts the
// configuration's resource time-out.
//
// The session keeps its delegate until it has told it that it became invalid
// (as on the platform; a delegate that keeps the session forms a cycle that
// invalidation breaks). finishTasksAndInvalidate() lets the tasks run to
// their end; invalidateAndCancel() cancels them; either way the delegate
// hears didBecomeInvalidWithError (nil) after the last task's completion.
// Making a task on an invalidated session throws std::logic_error, as the
// platform raises an exception.
//
// A download task writes the body into "<device>/tmp/CFNetworkDownload_<UUID>.tmp"
// and hands that file's URL to its completion; the file is removed when the
// completion returns, so a caller that wants it moves it away inside the
// completion. After a failure the location is nullopt and no file is left.
// Tasks with a completion report to it alone, never to the delegate.
//
// Threads: every method of URLSession and of the tasks may be called on any
// thread. Delegate methods and completions run on the session's delegate
// queue: a serial queue of the session's own unless one was given, and even
// on a given queue one at a time in order, never on the thread that called
// resume(). The delegate's response completion handler may be called on any
// thread, at any later time; the body waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/queue.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_request.h"
#include "platform/foundation/url_session_delegate.h"
#include "platform/foundation/url_session_task.h"

namespace platform {

namespace url_internal {
class CallbackQueue;
}  // namespace url_internal

struct URLSessionConfiguration {
  static URLSessionConfiguration defaultSessionConfiguration() { return {}; }

  // Seconds without data before a request fails; not positive for no limit.
  double timeoutIntervalForRequest = 60;
  // Seconds a whole transfer may take (the platform's default is a week);
  // not positive for no limit.
  double timeoutIntervalForResource = 7 * 24 * 60 * 60;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // A session without a delegate, for tasks with completions.
  static std::shared_ptr<URLSession> sessionWithConfiguration(
      const URLSessionConfiguration& configuration);
  // `delegateQueue` null: the session makes a serial queue of its own.
  static std::shared_ptr<URLSession> sessionWithConfiguration(
      const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
      dispatch::QueuePtr delegateQueue = nullptr);

  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const URLSessionConfiguration& configuration() const { return configuration_; }
  const dispatch::QueuePtr& delegateQueue() const;
  // Null once the session has told its delegate that it became invalid.
  std::shared_ptr<URLSessionDelegate> delegate() const;

  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request);
  std::shared_ptr<URLSessionDataTask> dataTaskWithURL(const Url& url);
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(
      const URLRequest& request, URLSessionDownloadTask::Completion completion);
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithURL(
      const Url& url, URLSessionDownloadTask::Completion completion);

  void finishTasksAndInvalidate();
  void invalidateAndCancel();

 private:
  friend class URLSessionTask;
  friend class URLSessionDataTask;
  friend class URLSessionDownloadTask;

  URLSession(const URLSessionConfiguration& configuration,
             std::shared_ptr<URLSessionDelegate> delegate, dispatch::QueuePtr delegateQueue);

  // With mutex_ held. Throws std::logic_error once the session is
  // invalidated.
  std::uint64_t admitTaskLocked();
  void post(std::function<void()> callback);
  // Posts `completion`, and then the invalidation when it was the last task.
  void taskCompleted(std::uint64_t identifier, std::function<void()> completion);
  // A task that never completed is gone.
  void taskAbandoned(std::uint64_t identifier);
  void postInvalidationIfDoneLocked();
  double requestTimeoutFor(const URLRequest& request) const;

  const URLSessionConfiguration configuration_;
  const std::shared_ptr<url_internal::CallbackQueue> callbacks_;

  mutable std::mutex mutex_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  std::map<std::uint64_t, std::weak_ptr<URLSessionTask>> liveTasks_;
  std::uint64_t nextIdentifier_ = 1;
  bool invalidating_ = false;
  bool invalidationPosted_ = false;
};

}  // namespace platform
