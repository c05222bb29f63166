// Transfer: one libcurl transfer on a worker thread of its own. Internal to
// the URL session (url_session*.cpp); nothing else should need it.
//
// The worker drives a private multi handle, so that cancel() can wake it at
// once from another thread (curl_multi_wakeup) and the request time-out can be
// measured to the millisecond: CURLOPT_LOW_SPEED_TIME only counts whole
// seconds, and a half-second time-out must mean half a second. The resource
// time-out is libcurl's CURLOPT_TIMEOUT_MS.
//
// Redirects are followed (http and https only); interim 1xx heads and the
// heads of followed redirects are not reported.
//
// Threads: start() and cancel() on any thread. The handlers run on the
// worker thread, one at a time: onResponse before any onData, and onFinish
// exactly once, last, after libcurl has let go of the connection. A handler
// may block the worker (the data task waits there for its delegate's answer);
// cancel() still wakes whatever the handler waits on through its owner.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url_response.h"

namespace platform::url_internal {

struct TransferRequest {
  std::string url;
  // Seconds without a byte from the server before the transfer fails with
  // kTimedOut; not positive for no limit.
  double idleTimeout = 0;
  // Seconds for the whole transfer; not positive for no limit.
  double totalTimeout = 0;
};

struct TransferHandlers {
  // The final response's head. An error stops the transfer with that error.
  std::function<ErrorPtr(const HTTPURLResponsePtr&)> onResponse;
  // Body bytes, in order. An error stops the transfer with that error.
  std::function<ErrorPtr(const std::uint8_t* bytes, std::size_t size)> onData;
  // nullptr on success.
  std::function<void(ErrorPtr)> onFinish;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  static std::shared_ptr<Transfer> create(TransferRequest request, TransferHandlers handlers);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Starts the worker. If no thread can be made, onFinish runs here with an
  // error.
  void start();
  // Idempotent. The transfer ends with kCancelled unless it has finished.
  void cancel();

 private:
  using Clock = std::chrono::steady_clock;

  Transfer(TransferRequest request, TransferHandlers handlers);
  void run();
  ErrorPtr perform(void* easy, void* multi);
  std::size_t receiveHeader(const char* data, std::size_t size);
  std::size_t receiveBody(const char* data, std::size_t size);
  bool deliverHead();
  void finish(ErrorPtr error);

  static std::size_t headerThunk(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t bodyThunk(char* data, std::size_t size, std::size_t count, void* self);

  const TransferRequest request_;
  TransferHandlers handlers_;

  std::atomic<bool> cancelled_{false};
  std::mutex multiMutex_;
  void* multi_ = nullptr;  // CURLM*, set while the worker runs, for wakeups.

  // Worker-thread state.
  void* easy_ = nullptr;
  // libcurl writes its account of a failure here until the handle is gone.
  std::array<char, 256> errorBuffer_{};
  Clock::time_point lastActivity_;
  int status_ = 0;
  HTTPURLResponse::HeaderList headers_;
  bool headDelivered_ = false;
  ErrorPtr stopError_;
};

}  // namespace platform::url_internal
