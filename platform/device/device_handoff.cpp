// What `sim` hands to the running application: the device serves its inbox
// while the application runs.
#include <sstream>

#include "platform/device/device.h"
#include "platform/device/device_inbox.h"
#include "platform/device/sim_tool.h"
#include "platform/foundation/log.h"

namespace platform::device {
namespace {

constexpr const char* kInboxQueueLabel = "platform.device.inbox";
// Short enough that `sim` seems to act at once, long enough to cost nothing.
constexpr std::chrono::milliseconds kInboxInterval{100};

}  // namespace

void Device::watchInbox() {
  {
    std::lock_guard lock(mutex_);
    if (inboxQueue_) return;
    inboxQueue_ = dispatch::createSerialQueue(kInboxQueueLabel);
  }
  lookIntoInboxLater();
}

void Device::lookIntoInboxLater() {
  // A command takes the queue for as long as it runs, which holds the next
  // look back. The looks go on for the device's life, cheaply.
  dispatch::after(inboxQueue_, kInboxInterval, [weak = weak_from_this()] {
    auto device = weak.lock();
    if (!device) return;
    // Only the process that owns the device applies what `sim` hands over.
    if (device->running_.load() && device->holdsLock()) device->serveInbox();
    device->lookIntoInboxLater();
  });
}

void Device::serveInbox() {
  if (!inbox::hasCommands(root_)) return;
  for (const inbox::Claimed& claimed : inbox::claimAll(root_)) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runHandedOverSimCommand(*this, claimed.command, out, err);
    ErrorPtr error;
    if (!inbox::answer(root_, claimed.id, {status, out.str(), err.str()}, &error)) {
      log("Device: could not answer the command from sim: %@", error->localizedDescription());
    }
  }
}

}  // namespace platform::device
