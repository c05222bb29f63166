/*
 * Counts script listeners and delivers events to scripts on the main thread. Observing starts with
 * the first listener and stops when the count returns to zero. sendEventWithName drops names
 * missing from supportedEvents, then delivers directly on the main thread or posts to the main
 * queue.
 */
#include "platform/runtime/event_emitter.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/main_thread.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"

namespace platform::runtime {
namespace {

void deliver(const std::string& name, const Value& body) {
  // Before the runtime exists no script can be listening.
  if (ScriptRuntime* runtime = ScriptRuntime::existing()) runtime->emitEvent(name, body);
}

}  // namespace

void EventEmitter::addListener(const std::string& eventName) {
  const std::vector<std::string> supported = supportedEvents();
  if (std::find(supported.begin(), supported.end(), eventName) == supported.end()) {
    log("EventEmitter: a listener for \"%@\", which is not a supported event", eventName);
  }
  // An unsupported name is only logged; it still counts.
  if (++listenerCount_ == 1) startObserving();
}

void EventEmitter::removeListeners(double count) {
  // NaN and negative counts fail !(count > 0); a count beyond the listeners clamps, so 5 with 3
  // listening removes 3 and stops observing, while 0.5 truncates to 0 and changes nothing.
  if (!(count > 0) || listenerCount_ == 0) return;
  const int removed = count >= listenerCount_ ? listenerCount_ : static_cast<int>(count);
  if (removed == 0) return;
  listenerCount_ -= removed;
  if (listenerCount_ == 0) stopObserving();
}

void EventEmitter::sendEventWithName(const std::string& name, const Value& body) {
  const std::vector<std::string> supported = supportedEvents();
  if (std::find(supported.begin(), supported.end(), name) == supported.end()) {
    log("EventEmitter: refused to send \"%@\", which is not a supported event", name);
    return;
  }
  if (dispatch::isMainThread()) {
    deliver(name, body);
  } else {
    dispatch::async(dispatch::mainQueue(), [name, body] { deliver(name, body); });
  }
}

}  // namespace platform::runtime
