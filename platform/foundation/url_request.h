// URLRequest: what a URL session task fetches. The method is always GET: no
// caller here sends anything, so there is no body or header to set, and the
// cache policy is the transport's (nothing is cached).
//
// Threads: a plain value type; any thread.
#pragma once

#include <string>

#include "platform/foundation/url.h"

namespace platform {

class URLRequest {
 public:
  // The platform's default: seconds without data before the request fails.
  static constexpr double kDefaultTimeoutInterval = 60;

  explicit URLRequest(Url url, double timeoutInterval = kDefaultTimeoutInterval)
      : url_(std::move(url)), timeoutInterval_(timeoutInterval) {}

  const Url& url() const { return url_; }
  const std::string& HTTPMethod() const { return method_; }

  // A task uses the shorter of this and its session's request time-out; a
  // value that is not positive leaves only the session's.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

 private:
  Url url_;
  double timeoutInterval_;
  std::string method_ = "GET";
};

}  // namespace platform
