// Makes the simulated device the operating system of UIApplicationMain as
// soon as this library is loaded into a program that links it whole (the
// application does). Kept alone in its file so that programs which link the
// library normally, such as the tests, leave it out and choose for
// themselves.
#include "platform/device/application_system.h"

namespace platform::device {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  installDeviceApplicationSystem();
  return true;
}();

}  // namespace
}  // namespace platform::device
