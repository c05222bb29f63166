// ChimelyApiModule: the native module through which the script layer reaches
// the notification core, and the receiver of the core's events.
//
// Script calls arrive through the module's method table (48 methods): 24 call
// one ChimelyCore operation and settle their promise from its completion, 20
// have no counterpart on this platform and settle at once, and the last four
// count listeners, answer the constants or do nothing. Number arguments are
// truncated toward zero into signed 64-bit integers (NaN gives 0, values past
// the ends clamp); dictionaries, arrays and strings pass through unchecked, a
// missing one as null.
//
// Events: the module is the core-event holder's delegate from its creation.
// While no script listener is registered it keeps the events, in order of
// arrival; once one is, each event is emitted on the main queue under
// "app.chimely.notification-event" while the application is active and under
// "app.chimely.notification-event-background" otherwise (always inside an app
// extension), the name chosen at the moment of emission. An event whose
// emission finds listening ended goes back to the end of the buffer.
//
// Threads: made on the main queue (the runtime makes it there); the script
// methods, startObserving and stopObserving run on the main queue, the
// module's method queue; getConstants on any thread; didReceiveChimelyCoreEvent
// on any thread. Promises are settled on the thread on which the core's
// completion runs. The module's lock guards only `hasListeners_` and
// `pendingCoreEvents_` and is never held while calling out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/runtime/event_emitter.h"

class ChimelyApiModule final : public platform::runtime::EventEmitter, public ChimelyCoreDelegate {
  struct Passkey {};

 public:
  static constexpr const char* kClassName = "ChimelyApiModule";
  static constexpr const char* kForegroundEventName = "app.chimely.notification-event";
  static constexpr const char* kBackgroundEventName = "app.chimely.notification-event-background";

  // Makes a module and makes it the core-event holder's delegate; events the
  // holder kept meanwhile arrive within this call and are buffered here.
  static std::shared_ptr<ChimelyApiModule> create();

  explicit ChimelyApiModule(Passkey) {}

  // The module reports no name of its own: the runtime registers it under
  // its class name.
  std::string moduleName() const override { return ""; }
  bool requiresMainQueueSetup() const override { return true; }
  std::shared_ptr<platform::runtime::ModuleBinding> getTurboModule(
      const platform::runtime::ModuleBindingParams& params) override;

  std::vector<std::string> supportedEvents() const override;
  void startObserving() override;
  void stopObserving() override;

  // ChimelyCoreDelegate.
  bool respondsTo(Method method) const override {
    return method == Method::DidReceiveChimelyCoreEvent;
  }
  void didReceiveChimelyCoreEvent(const platform::Value& event) override;

  // Emits `event` on the main queue (or buffers it there when listening has
  // ended meanwhile); returns at once.
  void sendChimelyCoreEvent(const platform::Value& event);

  // {"ANDROID_API_LEVEL": 0}, the same value at every call.
  static const platform::Value& constants();

  // Settles one promise: reject with "unknown", the error's localised
  // description and the error when there is an error (the result is then
  // dropped), else resolve with the result (null when there is none).
  static void resolveOrReject(const platform::runtime::PromiseResolveBlock& resolve,
                              const platform::runtime::PromiseRejectBlock& reject,
                              const platform::ErrorPtr& error, const platform::Value& result);

  // What the script passes for an integer argument, as the core takes it.
  static std::int64_t truncatedInteger(const platform::Value& number);

  // For tests: whether listeners are registered, and the buffered events.
  bool hasListenersForTesting() const;
  platform::Array pendingCoreEventsForTesting() const;

 private:
  // The name for an event emitted now.
  static const char* currentEventName();

  mutable std::mutex mutex_;
  bool hasListeners_ = false;
  platform::Array pendingCoreEvents_;
};
