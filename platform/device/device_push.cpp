// Remote notifications: what the push service hands the device.
#include <atomic>

#include "platform/device/device.h"
#include "platform/device/push_payload.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/log.h"
#include "platform/foundation/uuid.h"

namespace platform::device {
namespace {

// Each mutable push gets its own serial queue with this label.
constexpr const char* kServiceExtensionQueueLabel = "platform.device.service-extension";

// Process-wide, so every device shares one extension and one time limit; the mutex guards both
// fields.
struct ServiceExtensionSlot {
  std::mutex mutex;
  Device::ServiceExtension extension;
  std::chrono::milliseconds timeLimit = Device::kServiceExtensionTimeLimit;
};

ServiceExtensionSlot& serviceExtensionSlot() {
  // Allocated once and never freed, so the slot stays usable during static destruction.
  static ServiceExtensionSlot* const slot = new ServiceExtensionSlot;
  return *slot;
}

}  // namespace

void Device::setServiceExtension(ServiceExtension extension) {
  std::lock_guard lock(serviceExtensionSlot().mutex);
  serviceExtensionSlot().extension = std::move(extension);
}

void Device::setServiceExtensionTimeLimitForTesting(std::chrono::milliseconds limit) {
  std::lock_guard lock(serviceExtensionSlot().mutex);
  serviceExtensionSlot().timeLimit = limit;
}

void Device::push(const Value& payload,
                  std::function<void(ErrorPtr, std::string identifier)> completion) {
  auto done = [completion = std::move(completion)](ErrorPtr error, std::string identifier) {
    if (completion) completion(std::move(error), std::move(identifier));
  };
  ErrorPtr error;
  UNMutableNotificationContentPtr content = contentFromPushPayload(payload, &error);
  // Invalid payloads and silent pushes complete on a global queue, never inside push().
  if (!content) {
    // Completions never run within the call.
    dispatch::async(dispatch::globalQueue(), [done, error] { done(error, ""); });
    return;
  }
  const std::string identifier = uuidString();
  if (pushPayloadIsSilent(payload)) {
    // Nothing to show: the system hands it to the application alone, which
    // has no remote-notification handler here, so it ends with the identifier.
    dispatch::async(dispatch::globalQueue(), [done, identifier] { done(nullptr, identifier); });
    return;
  }
  // Both are copied under the lock and used without it, so a later setServiceExtension() does not
  // affect this push.
  ServiceExtension extension;
  std::chrono::milliseconds timeLimit;
  {
    std::lock_guard lock(serviceExtensionSlot().mutex);
    extension = serviceExtensionSlot().extension;
    timeLimit = serviceExtensionSlot().timeLimit;
  }
  // Without an extension, or without the mutable flag, the content is delivered unchanged.
  if (!extension || !pushPayloadIsMutable(payload)) {
    deliverPush(identifier, content, done);
    return;
  }

  // The extension hands its content back once; if it has not within the time
  // limit, the system shows the content as it came, and a late answer is
  // ignored.
  const UNNotificationContentPtr original = std::make_shared<const UNNotificationContent>(*content);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto finish = [self = shared_from_this(), identifier, original, answered,
                 done](UNNotificationContentPtr changed) {
    // The first call wins, from the extension or the timer; every later call returns without
    // delivering.
    if (answered->exchange(true)) return;
    self->deliverPush(identifier, changed ? changed : original, done);
  };
  auto queue = dispatch::createSerialQueue(kServiceExtensionQueueLabel);
  auto request = UNNotificationRequest::requestWithIdentifier(identifier, original,
                                                              UNPushNotificationTrigger::trigger());
  dispatch::async(queue,
                  [extension, request, content, finish] { extension(request, content, finish); });
  // The timer shares the serial queue with the extension's call, so it fires no earlier than when
  // that call returns; it only helps an extension that answers later from elsewhere.
  dispatch::after(queue, timeLimit, [finish, answered, timeLimit] {
    if (answered->load()) return;
    log("Device: the service extension did not hand back its content within %lld ms; the "
        "notification is shown as it came",
        static_cast<long long>(timeLimit.count()));
    finish(nullptr);
  });
}

// The completion receives the push's identifier whether adding the request succeeds or fails.
void Device::deliverPush(const std::string& identifier, UNNotificationContentPtr content,
                         std::function<void(ErrorPtr, std::string)> completion) {
  auto request = UNNotificationRequest::requestWithIdentifier(identifier, content,
                                                              UNPushNotificationTrigger::trigger());
  notificationCenter()->addNotificationRequest(
      request, [completion, identifier](ErrorPtr error) { completion(error, identifier); });
}

}  // namespace platform::device
