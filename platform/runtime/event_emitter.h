// EventEmitter: the base of native modules that send named events to the
// script layer.
//
// The script side (NativeEventEmitter in the prelude) calls the module's
// addListener and removeListeners methods, which the module passes to the base
// here. The base counts listeners: startObserving() runs when the count leaves
// 0, stopObserving() when it returns to 0; it never goes below 0.
//
// sendEventWithName() delivers one event to every script listener of that
// name, on the main thread: called there it delivers within the call, from
// another thread it posts to the main queue. A name that supportedEvents()
// does not list is refused with a log line.
//
// Threads: addListener, removeListeners, startObserving and stopObserving on
// the main thread (the module's method queue); sendEventWithName on any.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/native_module.h"

namespace platform::runtime {

class EventEmitter : public NativeModule {
 public:
  virtual std::vector<std::string> supportedEvents() const = 0;

  virtual void startObserving() {}
  virtual void stopObserving() {}

  void addListener(const std::string& eventName);
  void removeListeners(double count);
  // The current count.
  int listenerCount() const { return listenerCount_; }

  void sendEventWithName(const std::string& name, const Value& body);

 protected:
  EventEmitter() = default;

 private:
  int listenerCount_ = 0;
};

}  // namespace platform::runtime
