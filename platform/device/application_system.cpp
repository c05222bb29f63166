/*
 * Adapts a Device to UIApplicationMain's ApplicationSystem hooks. prepareLaunch picks the device,
 * locks it and installs it when newly opened. launchOptions and didLaunch bracket the launch, tick
 * delivers due notifications, and didTerminate ends the run. Each hook after prepareLaunch does
 * nothing while device_ is null.
 */
#include "platform/device/application_system.h"

#include <string_view>

#include "platform/foundation/log.h"

namespace platform::device {
namespace {

// The directory after `--device` (or in `--device=DIR`); empty when none.
std::filesystem::path deviceArgument(int argc, char* argv[]) {
  constexpr std::string_view kFlag = "--device";
  // Example: {"app", "--device", "/tmp/d"} and {"app", "--device=/tmp/d"} both give /tmp/d. A
  // trailing bare "--device" or "--devicex" gives nothing, and argv[0] is never looked at.
  for (int i = 1; argv && i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg(argv[i]);
    if (arg == kFlag && i + 1 < argc && argv[i + 1]) return argv[i + 1];
    if (arg.starts_with(kFlag) && arg.size() > kFlag.size() && arg[kFlag.size()] == '=') {
      return std::filesystem::path(std::string(arg.substr(kFlag.size() + 1)));
    }
  }
  return {};
}

}  // namespace

bool DeviceApplicationSystem::prepareLaunch(int argc, char* argv[]) {
  const std::filesystem::path root = deviceArgument(argc, argv);
  const std::shared_ptr<Device> current = Device::current();
  // With no argument, or one naming the device already installed, that installed device is used as
  // it is: it is locked but not installed again.
  if (root.empty() || (current && current->root() == root)) {
    if (!current) {
      log("Device: no device was given; name one with --device DIR");
      return false;
    }
    device_ = current;
    return takeDevice();
  }
  // Opening makes a device, so a typing slip would start a fresh phone
  // somewhere; `sim --device DIR create` is the one way to make one.
  if (!Device::exists(root)) {
    log("Device: no device at %@; make one with: sim --device %@ create", root.string(),
        root.string());
    return false;
  }
  ErrorPtr error;
  device_ = Device::open(root, &error);
  if (!device_) {
    log("Device: cannot open the device at %@: %@", root.string(),
        error ? error->localizedDescription() : std::string("unknown error"));
    return false;
  }
  // The lock is taken before install(), so a device another application holds is never made the
  // process's current device.
  if (!takeDevice()) return false;
  device_->install();
  return true;
}

bool DeviceApplicationSystem::takeDevice() {
  ErrorPtr error;
  if (device_->takeLockForApplication(&error)) return true;
  log("Device: %@", error->localizedDescription());
  return false;
}

Value DeviceApplicationSystem::launchOptions() {
  return device_ ? device_->beginLaunch() : Value();
}

void DeviceApplicationSystem::didLaunch(UIApplication&) {
  if (device_) device_->finishLaunch();
}

void DeviceApplicationSystem::tick(UIApplication&) {
  if (device_) device_->deliverDueNotifications();
}

void DeviceApplicationSystem::didTerminate(UIApplication&) {
  if (device_) device_->endRun();
}

void installDeviceApplicationSystem() {
  setApplicationSystem(std::make_shared<DeviceApplicationSystem>());
}

}  // namespace platform::device
