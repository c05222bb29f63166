// The delegate a URL session reports to. Optional methods have default
// bodies; a session's delegate may implement any subset of them.
//
// Threads: the session calls every method on its delegate queue, one call at
// a time, in order (see url_session.h). The response completion handler may
// be called on any thread, at any later time.
#pragma once

#include <functional>

#include "platform/foundation/error.h"
#include "platform/foundation/url_response.h"
#include "platform/foundation/value.h"

namespace platform {

class URLSession;
class URLSessionTask;
class URLSessionDataTask;

enum class URLSessionResponseDisposition { Cancel, Allow };

// Optional methods have default bodies.
class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;
  virtual void didBecomeInvalidWithError(URLSession& /*session*/, ErrorPtr /*error*/) {}
};

class URLSessionTaskDelegate : public URLSessionDelegate {
 public:
  virtual void didCompleteWithError(URLSession& /*session*/, URLSessionTask& /*task*/,
                                    ErrorPtr /*error*/) {}
};

class URLSessionDataDelegate : public URLSessionTaskDelegate {
 public:
  using ResponseCompletion = std::function<void(URLSessionResponseDisposition)>;

  // The body waits until `completionHandler` is called. Dropping it without
  // a call cancels the task (the platform would leave it hanging).
  virtual void didReceiveResponse(URLSession& /*session*/, URLSessionDataTask& /*task*/,
                                  URLResponsePtr /*response*/,
                                  ResponseCompletion completionHandler) {
    completionHandler(URLSessionResponseDisposition::Allow);
  }
  virtual void didReceiveData(URLSession& /*session*/, URLSessionDataTask& /*task*/,
                              const Bytes& /*data*/) {}
};

}  // namespace platform
