// INIntent: the base of every intent, a request that the system can show,
// suggest and remember. It carries the images shown beside the intent's
// parameters, keyed by parameter name.
//
// INIntentResponse: the base of an intent's answer. Nothing here answers an
// intent, so it carries nothing yet.
//
// Threads: an intent is built and given its images on one thread; once shared
// (an interaction holds it as const) it is only read, from any thread.
#pragma once

#include <map>
#include <string>

#include "platform/intents/image.h"

namespace platform {

class INIntent {
 public:
  virtual ~INIntent() = default;

  // The intent's identifier constant (intent_identifiers.h).
  virtual const char* intentIdentifier() const = 0;

  // nullptr removes the parameter's image. Names are not checked against the
  // intent's parameters: the system only looks up the names it presents.
  void setImage(INImagePtr image, const std::string& parameterName);
  // nullptr when the parameter has no image.
  INImagePtr imageForParameterNamed(const std::string& parameterName) const;

 protected:
  INIntent() = default;
  INIntent(const INIntent&) = default;
  INIntent& operator=(const INIntent&) = default;

 private:
  std::map<std::string, INImagePtr> parameterImages_;
};

class INIntentResponse {
 public:
  virtual ~INIntentResponse() = default;

 protected:
  INIntentResponse() = default;
};

}  // namespace platform
