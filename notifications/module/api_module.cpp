/*
 * Binds the notification core to the script runtime as a module. Registration happens during
 * static initialisation, and create() makes the module and sets it as the core's delegate.
 * getTurboModule() assembles the method table from three kinds of method. Promise methods pass
 * their arguments to core functions and settle through resolveOrReject(). Fixed promise methods
 * resolve at once for features with no counterpart here. A few void and sync methods complete the
 * table. Core events that arrive while nothing listens are buffered under the module's mutex and
 * flushed by startObserving(). Each send hops to the main queue and checks for listeners again
 * there.
 */
#include "notifications/module/api_module.h"

#include <functional>
#include <utility>

#include "notifications/core/badge.h"
#include "notifications/core/categories.h"
#include "notifications/core/configuration.h"
#include "notifications/core/list_cancel.h"
#include "notifications/core/permission.h"
#include "notifications/core/rolling_operations.h"
#include "notifications/core/show_schedule.h"
#include "notifications/observers/center_delegate.h"
#include "platform/dispatch/queue.h"
#include "platform/runtime/script_runtime.h"
#include "platform/uikit/application.h"

using platform::Array;
using platform::ErrorPtr;
using platform::Value;
using platform::runtime::MethodKind;
using platform::runtime::ModuleBinding;
using platform::runtime::ParameterKind;
using platform::runtime::PromiseRejectBlock;
using platform::runtime::PromiseResolveBlock;

namespace {

using ScriptMethod = ModuleBinding::Method;
// Hands a core completion's error and result to the promise.
using Settle = std::function<void(ErrorPtr, const Value&)>;
using CoreCall = std::function<void(const Array& arguments, Settle settle)>;

// The registry is given a factory rather than an instance, so modules are made through create().
// The flag is only there to force the call at static initialisation.
[[maybe_unused]] const bool kRegistered =
    platform::runtime::ModuleRegistry::shared().registerModuleClass(
        ChimelyApiModule::kClassName, [] { return ChimelyApiModule::create(); });

// For core completions that report only an error. The empty result then resolves the promise as
// null through resolveOrReject().
std::function<void(ErrorPtr)> errorOnly(Settle settle) {
  return [settle = std::move(settle)](ErrorPtr error) { settle(std::move(error), Value()); };
}

// For core completions that report a result; the result is passed through unchanged.
std::function<void(ErrorPtr, Value)> errorAndResult(Settle settle) {
  return [settle = std::move(settle)](ErrorPtr error, Value result) {
    settle(std::move(error), result);
  };
}

// A promise method backed by the core. The completion holds the module and
// both promise callbacks. The runtime refuses a number parameter given
// anything else, as the generated bindings of the phone's runtime do.
ScriptMethod coreMethod(const std::shared_ptr<ChimelyApiModule>& module, std::string name,
                        std::size_t argumentCount, CoreCall call,
                        std::vector<ParameterKind> parameters = {}) {
  // The invoker returns an empty Value because the promise settles later through resolve or
  // reject. The settle callback captures the module, which keeps it alive until the core
  // completes.
  return {std::move(name), argumentCount, MethodKind::Promise,
          [module, call = std::move(call)](const Array& arguments, PromiseResolveBlock resolve,
                                           PromiseRejectBlock reject) {
            call(arguments, [module, resolve = std::move(resolve), reject = std::move(reject)](
                                ErrorPtr error, const Value& result) {
              ChimelyApiModule::resolveOrReject(resolve, reject, error, result);
            });
            return Value();
          },
          std::move(parameters)};
}

// A promise method without a counterpart here: resolves at once with `result`.
ScriptMethod fixedMethod(std::string name, std::size_t argumentCount, Value result) {
  // Resolves synchronously, inside the call, with the stored value and ignores the arguments.
  return {std::move(name), argumentCount, MethodKind::Promise,
          [result = std::move(result)](const Array&, PromiseResolveBlock resolve,
                                       PromiseRejectBlock) {
            resolve(result);
            return Value();
          }};
}

// Used only for parameters declared as Number, so the runtime has already refused any non-number
// before this reads it.
std::int64_t integer(const Array& arguments, std::size_t index) {
  return ChimelyApiModule::truncatedInteger(arguments.at(index));
}

std::vector<ScriptMethod> coreMethods(const std::shared_ptr<ChimelyApiModule>& m) {
  using namespace ChimelyCore;
  // The type codes used throughout this table are 0 for all notifications, 1 for displayed ones
  // and 2 for trigger ones, as the method names pair them.
  auto cancelAllOfType = [](std::int64_t type) {
    return [type](const Array&, Settle s) { cancelAllNotifications(type, errorOnly(s)); };
  };
  auto cancelOneOfType = [](std::int64_t type) {
    return [type](const Array& a, Settle s) { cancelNotification(a[0], type, errorOnly(s)); };
  };
  auto cancelIdsOfType = [](std::int64_t type) {
    return [type](const Array& a, Settle s) {
      cancelAllNotificationsWithIds(type, a[0], errorOnly(s));
    };
  };
  return {
      coreMethod(m, "cancelAllNotifications", 0, cancelAllOfType(0)),
      coreMethod(m, "cancelDisplayedNotifications", 0, cancelAllOfType(1)),
      coreMethod(m, "cancelTriggerNotifications", 0, cancelAllOfType(2)),
      coreMethod(m, "cancelAllNotificationsWithIds", 3,
                 [](const Array& a, Settle s) {
                   // Script passes the ids first and the type second. The core takes the type
                   // first, so the order is swapped here, and only the type is declared as a
                   // Number.
                   cancelAllNotificationsWithIds(integer(a, 1), a[0], errorOnly(s));
                 },
                 {ParameterKind::Any, ParameterKind::Number}),
      coreMethod(m, "getDisplayedNotifications", 0,
                 [](const Array&, Settle s) { getDisplayedNotifications(errorAndResult(s)); }),
      coreMethod(m, "getTriggerNotifications", 0,
                 [](const Array&, Settle s) { getTriggerNotifications(errorAndResult(s)); }),
      coreMethod(m, "getTriggerNotificationIds", 0,
                 [](const Array&, Settle s) { getTriggerNotificationIds(errorAndResult(s)); }),
      coreMethod(m, "displayNotification", 1,
                 [](const Array& a, Settle s) { displayNotification(a[0], errorOnly(s)); }),
      coreMethod(m, "createTriggerNotification", 2,
                 [](const Array& a, Settle s) {
                   // The notification and trigger are passed through unchecked; the core reads
                   // them.
                   createTriggerNotification(a[0], a[1], errorOnly(s));
                 }),
      coreMethod(m, "requestPermission", 1,
                 [](const Array& a, Settle s) { requestPermission(a[0], errorAndResult(s)); }),
      coreMethod(m, "getNotificationSettings", 0,
                 [](const Array&, Settle s) { getNotificationSettings(errorAndResult(s)); }),
      coreMethod(m, "getInitialNotification", 0,
                 [](const Array&, Settle s) { getInitialNotification(errorAndResult(s)); }),
      coreMethod(m, "cancelNotification", 1, cancelOneOfType(0)),
      coreMethod(m, "cancelDisplayedNotification", 1, cancelOneOfType(1)),
      coreMethod(m, "cancelTriggerNotification", 1, cancelOneOfType(2)),
      coreMethod(m, "cancelDisplayedNotificationsWithIds", 1, cancelIdsOfType(1)),
      coreMethod(m, "cancelTriggerNotificationsWithIds", 1, cancelIdsOfType(2)),
      coreMethod(m, "getNotificationCategories", 0,
                 [](const Array&, Settle s) { getNotificationCategories(errorAndResult(s)); }),
      coreMethod(m, "setNotificationCategories", 1,
                 [](const Array& a, Settle s) { setNotificationCategories(a[0], errorOnly(s)); }),
      coreMethod(m, "setBadgeCount", 1,
                 [](const Array& a, Settle s) { setBadgeCount(integer(a, 0), errorOnly(s)); },
                 {ParameterKind::Number}),
      coreMethod(m, "getBadgeCount", 0,
                 [](const Array&, Settle s) {
                   // The core's 64-bit count is converted to long long to build the Value the
                   // promise resolves with.
                   getBadgeCount([s](ErrorPtr error, std::int64_t count) {
                     s(std::move(error), Value(static_cast<long long>(count)));
                   });
                 }),
      coreMethod(m, "incrementBadgeCount", 1,
                 [](const Array& a, Settle s) {
                   // Increment and decrement both receive the integer read from their Number
                   // argument.
                   incrementBadgeCount(integer(a, 0), errorOnly(s));
                 },
                 {ParameterKind::Number}),
      coreMethod(m, "decrementBadgeCount", 1,
                 [](const Array& a, Settle s) {
                   decrementBadgeCount(integer(a, 0), errorOnly(s));
                 },
                 {ParameterKind::Number}),
      coreMethod(m, "setNotificationConfig", 1,
                 [](const Array& a, Settle s) { setNotificationConfig(a[0], errorOnly(s)); }),
  };
}

std::vector<ScriptMethod> fixedMethods() {
  // Methods that return nothing resolve with null, checks resolve with false, and
  // getPowerManagerInfo resolves with an empty dictionary.
  const Value null = Value::null();
  return {
      fixedMethod("createChannel", 1, null),
      fixedMethod("createChannels", 1, null),
      fixedMethod("createChannelGroup", 1, null),
      fixedMethod("createChannelGroups", 1, null),
      fixedMethod("deleteChannel", 1, null),
      fixedMethod("deleteChannelGroup", 1, null),
      fixedMethod("getChannel", 1, null),
      fixedMethod("getChannels", 0, null),
      fixedMethod("getChannelGroup", 1, null),
      fixedMethod("getChannelGroups", 0, null),
      fixedMethod("isChannelCreated", 1, false),
      fixedMethod("isChannelBlocked", 1, false),
      fixedMethod("openAlarmPermissionSettings", 0, null),
      fixedMethod("openNotificationSettings", 1, null),
      fixedMethod("openBatteryOptimizationSettings", 0, null),
      fixedMethod("isBatteryOptimizationEnabled", 0, false),
      fixedMethod("getPowerManagerInfo", 0, Value::dict()),
      fixedMethod("openPowerManagerSettings", 0, null),
      fixedMethod("stopForegroundService", 0, null),
      fixedMethod("prewarmForegroundService", 0, null),
  };
}

std::vector<ScriptMethod> otherMethods(const std::shared_ptr<ChimelyApiModule>& module) {
  // The void methods hold only a weak reference, so they do not keep the module alive; once it is
  // gone they do nothing.
  std::weak_ptr<ChimelyApiModule> weak = module;
  return {
      {"hideNotificationDrawer", 0, MethodKind::Void,
       [](const Array&, PromiseResolveBlock, PromiseRejectBlock) { return Value(); }},
      {"addListener", 1, MethodKind::Void,
       [weak](const Array& a, PromiseResolveBlock, PromiseRejectBlock) {
         if (auto m = weak.lock()) m->addListener(a[0].string());
         return Value();
       }},
      {"removeListeners", 1, MethodKind::Void,
       [weak](const Array& a, PromiseResolveBlock, PromiseRejectBlock) {
         // The count arrives as a Number and is passed on as a double.
         if (auto m = weak.lock()) m->removeListeners(a[0].doubleValue());
         return Value();
       },
       {ParameterKind::Number}},
      {"getConstants", 0, MethodKind::Sync,
       [](const Array&, PromiseResolveBlock, PromiseRejectBlock) {
         // A sync method that returns the static constants directly rather than through a promise.
         return ChimelyApiModule::constants();
       }},
  };
}

}  // namespace

std::shared_ptr<ChimelyApiModule> ChimelyApiModule::create() {
  auto module = std::make_shared<ChimelyApiModule>(Passkey{});
  // The buffer exists (empty) before the holder hands over what it kept.
  ChimelyCore::setCoreDelegate(module);
  return module;
}

std::shared_ptr<ModuleBinding> ChimelyApiModule::getTurboModule(
    const platform::runtime::ModuleBindingParams& params) {
  // shared_from_this() is cast to this class so the method builders can capture the module itself.
  // Core methods come first in the table, then fixed ones, then the rest.
  auto self = std::static_pointer_cast<ChimelyApiModule>(shared_from_this());
  std::vector<ScriptMethod> methods = coreMethods(self);
  for (const std::vector<ScriptMethod>& group : {fixedMethods(), otherMethods(self)}) {
    methods.insert(methods.end(), group.begin(), group.end());
  }
  return std::make_shared<ModuleBinding>(params, std::move(methods));
}

std::vector<std::string> ChimelyApiModule::supportedEvents() const {
  return {kForegroundEventName, kBackgroundEventName};
}

void ChimelyApiModule::startObserving() {
  // The delegate is rechained each time observing starts, before buffered events are flushed.
  ChimelyCoreUNUserNotificationCenter::instance()->rechainUserNotificationCenterDelegate();
  Array flush;
  {
    std::lock_guard lock(mutex_);
    hasListeners_ = true;
    // Setting the flag and taking the buffer happen under one lock, so an event arriving
    // concurrently is either in the flushed batch or sent directly. Buffered events are
    // resubmitted in the order they were received.
    flush.swap(pendingCoreEvents_);
  }
  for (const Value& event : flush) sendChimelyCoreEvent(event);
}

void ChimelyApiModule::stopObserving() {
  std::lock_guard lock(mutex_);
  hasListeners_ = false;
}

void ChimelyApiModule::didReceiveChimelyCoreEvent(const Value& event) {
  {
    std::lock_guard lock(mutex_);
    // The lock is released before sending, because sendChimelyCoreEvent() takes it again on the
    // main queue.
    if (!hasListeners_) {
      pendingCoreEvents_.push_back(event);
      return;
    }
  }
  sendChimelyCoreEvent(event);
}

void ChimelyApiModule::sendChimelyCoreEvent(const Value& event) {
  auto self = std::static_pointer_cast<ChimelyApiModule>(shared_from_this());
  platform::dispatch::async(platform::dispatch::mainQueue(), [self, event] {
    {
      std::lock_guard lock(self->mutex_);
      // Listeners may stop between the dispatch and this block. In that case the event goes back
      // into the buffer for the next startObserving().
      if (!self->hasListeners_) {
        self->pendingCoreEvents_.push_back(event);
        return;
      }
    }
    // The event name is chosen when the block runs, from the application state at that moment.
    self->sendEventWithName(currentEventName(), event);
  });
}

const char* ChimelyApiModule::currentEventName() {
  // Inside an app extension events always use the background name. Otherwise only the Active state
  // picks the foreground name; inactive and background states both use the background name.
  if (platform::runtime::runningInAppExtension()) return kBackgroundEventName;
  const auto state = platform::UIApplication::sharedApplication()->applicationState();
  return state == platform::UIApplicationState::Active ? kForegroundEventName
                                                       : kBackgroundEventName;
}

const Value& ChimelyApiModule::constants() {
  // Built once on first use and shared by every call.
  static const Value kConstants = Value::dict({{"ANDROID_API_LEVEL", 0}});
  return kConstants;
}

void ChimelyApiModule::resolveOrReject(const PromiseResolveBlock& resolve,
                                       const PromiseRejectBlock& reject, const ErrorPtr& error,
                                       const Value& result) {
  if (error) {
    // Every core error rejects with the code "unknown" and the error's localized description.
    reject("unknown", error->localizedDescription(), error);
    return;
  }
  // A result that converts to false, such as the empty Value from errorOnly, resolves as null.
  resolve(result ? result : Value::null());
}

std::int64_t ChimelyApiModule::truncatedInteger(const Value& number) {
  return number.int64Value();
}

bool ChimelyApiModule::hasListenersForTesting() const {
  // Read under the lock, since the main queue and core callbacks also change this flag.
  std::lock_guard lock(mutex_);
  return hasListeners_;
}

Array ChimelyApiModule::pendingCoreEventsForTesting() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the buffer taken under the lock, not a live view of it.
  return pendingCoreEvents_;
}
