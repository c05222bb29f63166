// TempDevice: a fresh, empty device directory for one test.
//
// Creates /tmp/calm-device-XXXXXX, points environment::setDeviceRoot() at it
// and forgets the standard user defaults, so nothing from another device
// leaks in; on destruction restores the previous device root and removes the
// directory with everything in it.
//
// The device starts with the notification permission granted, as if the
// application had asked for alerts, badges and sounds and the user had
// allowed them, since most tests are about what happens once notifications
// are allowed. A test of the other paths calls forgetPermission() (or asks
// for `Permission::NotAsked`, which leaves the directory empty), or presets
// another answer with platform::presetDeviceAuthorization().
//
// Threads: create and destroy on the test's main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace calm::test {

class TempDevice {
 public:
  enum class Permission { Granted, NotAsked };

  explicit TempDevice(Permission permission = Permission::Granted);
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

  // As a fresh install: the application has not asked for permission yet
  // (the answer the user will give stays "granted").
  void forgetPermission() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path previousRoot_;
};

}  // namespace calm::test
