// TempDevice: a fresh, empty device directory for one test.
//
// Creates /tmp/calm-device-XXXXXX, points environment::setDeviceRoot() at it
// and forgets the standard user defaults, so nothing from another device
// leaks in; on destruction restores the previous device root and removes the
// directory with everything in it.
//
// Threads: create and destroy on the test's main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace calm::test {

class TempDevice {
 public:
  TempDevice();
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root() / relative.
  std::filesystem::path path(const std::filesystem::path& relative) const {
    return root_ / relative;
  }
  // Writes `contents` to root() / relative, creating the directories above it.
  std::filesystem::path writeFile(const std::filesystem::path& relative,
                                  std::string_view contents) const;
  // The whole contents of root() / relative; "" when it cannot be read.
  std::string readFile(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path previousRoot_;
};

}  // namespace calm::test
