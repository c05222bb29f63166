// The device as the operating system of UIApplicationMain: it opens the
// device before the launch, hands over the launch options and, once the
// application is active, the responses that waited for it; it delivers what
// falls due about once a second while the application runs.
//
// The device is the one named by `--device DIR` among the arguments, else the
// one already installed in the process (a program that set its device up
// itself, with a clock of its own). A directory that holds no device is
// refused, as `sim` refuses it, and so is a launch that names none: the
// launch never makes a device. The launch is also refused (status 1) when
// another application runs on the device (Device::takeLockForApplication()).
//
// A program that links this library whole gets the device installed as
// UIApplicationMain's system by a static registration (boot.cpp); others call
// installDeviceApplicationSystem() themselves.
//
// Threads: the ApplicationSystem methods on the main thread, as
// UIApplicationMain calls them; installDeviceApplicationSystem() on any.
#pragma once

#include <memory>

#include "platform/device/device.h"
#include "platform/uikit/application_main.h"

namespace platform::device {

class DeviceApplicationSystem : public ApplicationSystem {
 public:
  bool prepareLaunch(int argc, char* argv[]) override;
  Value launchOptions() override;
  void didLaunch(UIApplication& application) override;
  void tick(UIApplication& application) override;
  void didTerminate(UIApplication& application) override;

  // The device of the launch; null before prepareLaunch().
  std::shared_ptr<Device> device() const { return device_; }

 private:
  // The device lock for this application; false, logged, when another
  // process has the device.
  bool takeDevice();

  std::shared_ptr<Device> device_;
};

void installDeviceApplicationSystem();

}  // namespace platform::device
