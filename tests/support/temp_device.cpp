/*
 * Gives a test a throwaway device directory: the constructor makes a unique directory under /tmp,
 * points the device root at it, resets standard user defaults and may preset a granted permission.
 * The destructor undoes this in reverse order and deletes the tree. File helpers resolve paths
 * against that root.
 */
#include "tests/support/temp_device.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/user_defaults.h"
#include "platform/usernotifications/device_settings.h"

namespace calm::test {

TempDevice::TempDevice(Permission permission) : previousRoot_(platform::environment::deviceRoot()) {
  std::string pattern = "/tmp/calm-device-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = buffer.data();
  platform::environment::setDeviceRoot(root_);
  // Reset after the root moves, so defaults held from the previous device are dropped.
  platform::UserDefaults::resetStandardForTesting();
  if (permission == Permission::Granted &&
      !platform::presetDeviceAuthorization(root_, platform::UNAuthorizationAnswer::Granted)) {
    throw std::runtime_error("could not preset the permission in " + root_.string());
  }
}

void TempDevice::forgetPermission() const {
  if (!platform::presetDeviceAuthorization(root_, std::nullopt)) {
    throw std::runtime_error("could not forget the permission in " + root_.string());
  }
}

TempDevice::~TempDevice() {
  platform::UserDefaults::resetStandardForTesting();
  platform::environment::setDeviceRoot(previousRoot_);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempDevice::writeFile(const std::filesystem::path& relative,
                                            std::string_view contents) const {
  std::filesystem::path file = root_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("could not write " + file.string());
  return file;
}

std::string TempDevice::readFile(const std::filesystem::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::ostringstream contents;
  // For an unopened file nothing is copied, so the result stays "".
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace calm::test
