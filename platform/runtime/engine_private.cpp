// Includes nothing but the engine's public header and its own: the build's
// engine check compiles this file on its own, before anything else is built.
#include "platform/runtime/engine_private.h"

extern "C" JS_EXPORT void JSContextGroupSetExecutionTimeLimit(
    JSContextGroupRef group, double limit, platform::runtime::engine::ShouldTerminate callback,
    void* context);
extern "C" JS_EXPORT void JSLock(JSContextRef ctx);
extern "C" JS_EXPORT void JSUnlock(JSContextRef ctx);
extern "C" JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx,
                                                                       JSObjectRef function,
                                                                       JSValueRef* exception);
extern "C" JS_EXPORT JSObjectRef JSObjectGetProxyTarget(JSObjectRef object);

// The virtual machine behind a context group, which is what the group's
// handle points to.
namespace JSC {
class VM {
 public:
  void drainMicrotasks();
};
}  // namespace JSC

namespace platform::runtime::engine {

void setExecutionTimeLimit(JSContextGroupRef group, double limit, ShouldTerminate callback,
                           void* context) {
  JSContextGroupSetExecutionTimeLimit(group, limit, callback, context);
}

void lock(JSContextRef ctx) { JSLock(ctx); }

void unlock(JSContextRef ctx) { JSUnlock(ctx); }

void drainMicrotasks(JSContextRef ctx) {
  reinterpret_cast<JSC::VM*>(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(ctx)))
      ->drainMicrotasks();
}

void setUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                   JSValueRef* exception) {
  JSGlobalContextSetUnhandledRejectionCallback(ctx, function, exception);
}

JSObjectRef proxyTarget(JSObjectRef object) { return JSObjectGetProxyTarget(object); }

}  // namespace platform::runtime::engine
