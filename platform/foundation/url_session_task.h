// URL session tasks: a data task reports to the session's delegate; a
// download task writes into a temporary file and reports to its completion.
// Tasks are made by a URLSession (url_session.h), which describes how they
// behave.
//
// Threads: the public methods on any thread. The private hooks run where
// each one says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_request.h"
#include "platform/foundation/url_response.h"
#include "platform/foundation/url_session_delegate.h"

namespace platform {

namespace url_internal {
class Transfer;
}  // namespace url_internal

enum class URLSessionTaskState { Running, Suspended, Canceling, Completed };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  virtual ~URLSessionTask();
  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;

  // Unique within the session, from 1.
  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return request_; }
  URLSessionTaskState state() const;
  // Null until the response has arrived.
  URLResponsePtr response() const;
  // Null unless the task has completed with an error.
  ErrorPtr error() const;
  std::int64_t countOfBytesReceived() const;

  // Starts a suspended task; does nothing otherwise.
  void resume();
  // Does nothing on a task that has completed or is being cancelled. A task
  // that never ran completes at once with kCancelled.
  void cancel();

 protected:
  using Clock = std::chrono::steady_clock;

  URLSessionTask(std::shared_ptr<URLSession> session, std::uint64_t identifier, URLRequest request);

  URLSession& session() const { return *session_; }
  const std::shared_ptr<URLSession>& sessionPtr() const { return session_; }
  bool cancelRequested() const;
  void setResponse(URLResponsePtr response);
  void addReceived(std::size_t count);

  // With mutex_ held.
  bool cancelRequestedLocked() const { return cancelRequested_; }
  void requestCancelLocked();
  // When the resource time-out ends the transfer; nullopt for no limit.
  std::optional<Clock::time_point> resourceDeadlineLocked() const { return resourceDeadline_; }

  mutable std::mutex mutex_;

 private:
  friend class URLSession;

  // On the transfer's worker thread.
  virtual ErrorPtr transferReceivedResponse(const HTTPURLResponsePtr& response) = 0;
  virtual ErrorPtr transferReceivedData(const std::uint8_t* bytes, std::size_t size) = 0;
  // On the worker thread once the transfer has ended; gives the error to
  // report.
  virtual ErrorPtr transferEnded(ErrorPtr error) { return error; }
  // On the delegate queue.
  virtual void deliverCompletion(ErrorPtr error) = 0;
  // With mutex_ held, after a cancel: wake whatever waits for the delegate.
  virtual void wakeWaitersLocked() {}

  void finishTransfer(ErrorPtr error);
  void complete(ErrorPtr error);

  const std::shared_ptr<URLSession> session_;
  const std::uint64_t identifier_;
  const URLRequest request_;
  URLSessionTaskState state_ = URLSessionTaskState::Suspended;
  bool cancelRequested_ = false;
  URLResponsePtr response_;
  ErrorPtr error_;
  std::int64_t received_ = 0;
  std::optional<Clock::time_point> resourceDeadline_;
  std::shared_ptr<url_internal::Transfer> transfer_;
};

class URLSessionDataTask final : public URLSessionTask {
 private:
  friend class URLSession;
  class ResponseReply;

  using URLSessionTask::URLSessionTask;

  ErrorPtr transferReceivedResponse(const HTTPURLResponsePtr& response) override;
  ErrorPtr transferReceivedData(const std::uint8_t* bytes, std::size_t size) override;
  void deliverCompletion(ErrorPtr error) override;
  void wakeWaitersLocked() override;
  void answerResponse(URLSessionResponseDisposition disposition);
  std::shared_ptr<URLSessionDataTask> self();

  std::condition_variable answered_;
  std::optional<URLSessionResponseDisposition> disposition_;
};

class URLSessionDownloadTask final : public URLSessionTask {
 public:
  using Completion =
      std::function<void(std::optional<Url> location, URLResponsePtr response, ErrorPtr error)>;
  ~URLSessionDownloadTask() override;

 private:
  friend class URLSession;
  URLSessionDownloadTask(std::shared_ptr<URLSession> session, std::uint64_t identifier,
                         URLRequest request, Completion completion);

  ErrorPtr transferReceivedResponse(const HTTPURLResponsePtr& response) override;
  ErrorPtr transferReceivedData(const std::uint8_t* bytes, std::size_t size) override;
  ErrorPtr transferEnded(ErrorPtr error) override;
  void deliverCompletion(ErrorPtr error) override;

  // Only the delegate queue touches it, once.
  Completion completion_;
  // Written on the worker thread until transferEnded(); the completion,
  // posted after that, reads filePath_.
  std::FILE* file_ = nullptr;
  std::filesystem::path filePath_;
};

}  // namespace platform
