/*
 * Exposes the simulated device to scripts as a module binding. Each promise method looks up the
 * process's current device at call time and rejects when none is installed. Otherwise it forwards
 * its arguments to a Device call, and that call's return value or completion settles the promise.
 * A finish handler held in a mutex-guarded global is copied out under the lock and called outside
 * it when the script reports its totals.
 */
#include "app/jsrun/device_module.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/uikit/duration.h"

using platform::Array;
using platform::ErrorPtr;
using platform::Value;
using platform::device::Device;
using platform::runtime::MethodKind;
using platform::runtime::ModuleBinding;
using platform::runtime::PromiseRejectBlock;
using platform::runtime::PromiseResolveBlock;

namespace {

// The factory makes a new JsRunDevice on each request; the bool exists only so that registration
// runs during static initialisation.
[[maybe_unused]] const bool kRegistered =
    platform::runtime::ModuleRegistry::shared().registerModuleClass(
        JsRunDevice::kClassName, [] { return std::make_shared<JsRunDevice>(); });

// setFinishHandler and the finish method each touch gFinish only while holding this mutex.
std::mutex gFinishMutex;
JsRunDevice::FinishHandler gFinish;

using Call = std::function<void(const std::shared_ptr<Device>&, const Array&, PromiseResolveBlock,
                                PromiseRejectBlock)>;

void rejectWith(const PromiseRejectBlock& reject, const std::string& message) {
  // Every rejection made here uses the code "device" and carries no error object, unlike those
  // made from a device error.
  reject("device", message, nullptr);
}

// A promise method on the process's device.
ModuleBinding::Method deviceMethod(std::string name, std::size_t count, Call call) {
  return {std::move(name), count, MethodKind::Promise,
          [call = std::move(call)](const Array& a, PromiseResolveBlock resolve,
                                   PromiseRejectBlock reject) {
            // Looked up on each call rather than when the binding is built, so a device installed
            // after the module loads is still found.
            auto device = Device::current();
            if (!device) {
              rejectWith(reject, "no device is installed");
            } else {
              call(device, a, std::move(resolve), std::move(reject));
            }
            // Promise methods answer only through resolve or reject; the returned empty Value
            // carries nothing.
            return Value();
          }};
}

// What a user action's completion settles.
Device::Completion settleWith(PromiseResolveBlock resolve, PromiseRejectBlock reject) {
  return [resolve = std::move(resolve), reject = std::move(reject)](ErrorPtr error) {
    // A non-null error rejects with its localized description and the error itself; otherwise the
    // promise resolves to null.
    if (error) {
      reject("device", error->localizedDescription(), error);
    } else {
      resolve(Value::null());
    }
  };
}

// Strings go to parseDurationSeconds, as in "2d". A number such as 90 is taken as 90 seconds. NaN,
// infinity and any other kind of value give nullopt.
std::optional<double> durationSeconds(const Value& v) {
  if (v.isString()) return platform::parseDurationSeconds(v.string());
  if (v.isNumber() && std::isfinite(v.doubleValue())) return v.doubleValue();
  return std::nullopt;
}

// A transition that answers whether it happened.
ModuleBinding::Method transition(std::string name, bool (Device::*step)()) {
  return deviceMethod(std::move(name), 0,
                      [step](const std::shared_ptr<Device>& d, const Array&,
                             PromiseResolveBlock resolve, PromiseRejectBlock) {
                        // Resolves with the step's bool answer; a transition never rejects.
                        resolve(((*d).*step)());
                      });
}

}  // namespace

// Replaces any earlier handler; an empty handler makes finish do nothing.
void JsRunDevice::setFinishHandler(FinishHandler handler) {
  std::lock_guard lock(gFinishMutex);
  gFinish = std::move(handler);
}

std::shared_ptr<ModuleBinding> JsRunDevice::getTurboModule(
    const platform::runtime::ModuleBindingParams& params) {
  std::vector<ModuleBinding::Method> methods = {
      deviceMethod("advance", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     const std::optional<double> seconds = durationSeconds(a[0]);
                     if (!seconds) {
                       rejectWith(reject, "advance takes a length such as \"2d\" or seconds");
                       return;
                     }
                     ErrorPtr error;
                     // The promise resolves only when the device calls done. It rejects only when
                     // advance returns false at once, using the error's text if one was set.
                     auto done = [resolve] { resolve(Value::null()); };
                     if (!d->advance(*seconds, done, &error)) {
                       rejectWith(reject, error ? error->localizedDescription() : "cannot advance");
                     }
                   }),
      deviceMethod("setPermission", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     // An unrecognised name is rejected before the device is touched.
                     const auto answer = platform::authorizationAnswerFromName(a[0].string());
                     ErrorPtr error;
                     if (!answer) {
                       rejectWith(reject, "permission answers are granted, denied, provisional "
                                          "or error");
                     } else if (!d->setAuthorizationAnswer(*answer, &error)) {
                       rejectWith(reject, error ? error->localizedDescription() : "not stored");
                     } else {
                       resolve(Value::null());
                     }
                   }),
      deviceMethod("tap", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     // Settled by the device's completion, so the promise stays pending until the
                     // device reports back.
                     d->tap(a[0].string(), settleWith(resolve, reject));
                   }),
      deviceMethod("dismiss", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     d->dismiss(a[0].string(), settleWith(resolve, reject));
                   }),
      deviceMethod("action", 3,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     std::optional<std::string> text;
                     // Anything other than a string in the third place, such as null, sends no
                     // text, so the call chooses an action instead of replying.
                     if (a[2].isString()) text = a[2].string();
                     d->respond(a[0].string(), a[1].string(), text, settleWith(resolve, reject));
                   }),
      deviceMethod("push", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     // On success the promise resolves to the identifier the device assigned to
                     // the pushed notification.
                     d->push(a[0], [resolve, reject](ErrorPtr error, std::string identifier) {
                       if (error) {
                         reject("device", error->localizedDescription(), error);
                       } else {
                         resolve(Value(identifier));
                       }
                     });
                   }),
      deviceMethod("state", 0,
                   [](const std::shared_ptr<Device>& d, const Array&, PromiseResolveBlock resolve,
                      PromiseRejectBlock) { d->snapshot([resolve](Value state) { resolve(state); }); }),
      deviceMethod("setTimeZone", 1,
                   [](const std::shared_ptr<Device>& d, const Array& a, PromiseResolveBlock resolve,
                      PromiseRejectBlock reject) {
                     ErrorPtr error;
                     // A false answer rejects with the error's description, or with "unknown zone"
                     // when no error was set.
                     if (d->setTimeZone(a[0].string(), &error)) {
                       resolve(Value::null());
                     } else {
                       rejectWith(reject, error ? error->localizedDescription() : "unknown zone");
                     }
                   }),
      transition("activate", &Device::becomeActive),
      transition("resign", &Device::resignActive),
      transition("background", &Device::enterBackground),
      {"print", 1, MethodKind::Void,
       [](const Array& a, PromiseResolveBlock, PromiseRejectBlock) {
         // Flushed at once, so the line is out before anything later written to the same stdout.
         std::fputs((a[0].string() + "\n").c_str(), stdout);
         std::fflush(stdout);
         return Value();
       }},
      {"finish", 2, MethodKind::Void,
       [](const Array& a, PromiseResolveBlock, PromiseRejectBlock) {
         FinishHandler handler;
         {
           // The handler is copied under the lock and called outside it, so a handler that calls
           // setFinishHandler does not block on the non-recursive mutex.
           std::lock_guard lock(gFinishMutex);
           handler = gFinish;
         }
         if (handler) {
           // Both counts are read as int64 and narrowed to int.
           handler(static_cast<int>(a[0].int64Value()), static_cast<int>(a[1].int64Value()));
         }
         return Value();
       }},
  };
  // Each call builds a new binding with the full method table.
  return std::make_shared<ModuleBinding>(params, std::move(methods));
}
