// RecordingDataDelegate: a URL-session data delegate for tests. It records
// what the session reports, per task and in one session-wide order, and
// checks each call as it comes: on the session's delegate queue, never on the
// main thread (unless the main queue is the delegate queue), never
// overlapping another call.
//
// Threads: the delegate methods on the session's delegate queue; the readers
// on any thread (the test body).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/url_session.h"

namespace calm::test {

class RecordingDataDelegate : public platform::URLSessionDataDelegate {
 public:
  using ResponseHandler =
      std::function<void(platform::URLSessionDataTask& task,
                         const platform::URLResponsePtr& response, ResponseCompletion completion)>;

  struct TaskLog {
    std::vector<std::string> events;  // "response", "data", "complete"
    platform::Bytes body;
    platform::URLResponsePtr response;
    platform::ErrorPtr error;
    bool completed = false;
  };

  // Answers every response with Allow unless told otherwise.
  explicit RecordingDataDelegate(ResponseHandler onResponse = nullptr)
      : onResponse_(std::move(onResponse)) {}

  // The queue every call must come on; set before any task runs.
  void watch(platform::dispatch::QueuePtr queue) { queue_ = std::move(queue); }

  void didReceiveResponse(platform::URLSession&, platform::URLSessionDataTask& task,
                          platform::URLResponsePtr response,
                          ResponseCompletion completionHandler) override {
    Call call(*this);
    {
      std::lock_guard lock(mutex_);
      TaskLog& log = tasks_[task.taskIdentifier()];
      log.events.push_back("response");
      log.response = response;
    }
    if (onResponse_) {
      onResponse_(task, response, std::move(completionHandler));
    } else {
      completionHandler(platform::URLSessionResponseDisposition::Allow);
    }
  }

  void didReceiveData(platform::URLSession&, platform::URLSessionDataTask& task,
                      const platform::Bytes& data) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    TaskLog& log = tasks_[task.taskIdentifier()];
    if (log.events.empty() || log.events.back() != "data") log.events.push_back("data");
    log.body.insert(log.body.end(), data.begin(), data.end());
  }

  void didCompleteWithError(platform::URLSession&, platform::URLSessionTask& task,
                            platform::ErrorPtr error) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    TaskLog& log = tasks_[task.taskIdentifier()];
    log.events.push_back("complete");
    log.error = std::move(error);
    log.completed = true;
    order_.push_back("complete " + std::to_string(task.taskIdentifier()));
  }

  void didBecomeInvalidWithError(platform::URLSession&, platform::ErrorPtr error) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    order_.push_back(error ? "invalid with error" : "invalid");
  }

  TaskLog log(std::uint64_t taskIdentifier) const {
    std::lock_guard lock(mutex_);
    auto found = tasks_.find(taskIdentifier);
    return found == tasks_.end() ? TaskLog{} : found->second;
  }
  bool completed(std::uint64_t taskIdentifier) const { return log(taskIdentifier).completed; }
  std::size_t completedCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, log] : tasks_) count += log.completed ? 1 : 0;
    return count;
  }
  // "complete N" per task and "invalid", in the order they came.
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  bool invalidated() const {
    std::lock_guard lock(mutex_);
    return !order_.empty() && order_.back().starts_with("invalid");
  }

  bool everyCallOnQueue() const { return !offQueue_.load(); }
  bool anyCallOnMainThread() const { return onMain_.load(); }
  bool callsOverlapped() const { return overlapped_.load(); }

 private:
  // Checks one call on entry and counts it while it runs.
  class Call {
   public:
    explicit Call(RecordingDataDelegate& owner) : owner_(owner) {
      if (owner_.inside_.fetch_add(1) != 0) owner_.overlapped_ = true;
      if (!owner_.queue_ || !owner_.queue_->isCurrent()) owner_.offQueue_ = true;
      if (platform::dispatch::isMainThread()) owner_.onMain_ = true;
    }
    ~Call() { owner_.inside_.fetch_sub(1); }

   private:
    RecordingDataDelegate& owner_;
  };

  const ResponseHandler onResponse_;
  platform::dispatch::QueuePtr queue_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> offQueue_{false};
  std::atomic<bool> onMain_{false};

  mutable std::mutex mutex_;
  std::map<std::uint64_t, TaskLog> tasks_;
  std::vector<std::string> order_;
};

inline std::string bodyText(const RecordingDataDelegate::TaskLog& log) {
  return std::string(log.body.begin(), log.body.end());
}

inline bool isURLError(const platform::ErrorPtr& error, int code) {
  return error && error->domain() == platform::url_error::kDomain && error->code() == code;
}

}  // namespace calm::test
