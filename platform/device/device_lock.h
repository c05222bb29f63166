// DeviceLock: one worker at a time on a device directory's state.
//
// The state files are each written whole from the memory of the process that
// writes them, so two processes working on one device at once would undo
// each other's changes. The running application holds the lock from its
// launch to its end, and `sim` holds it while it works; a `sim` that finds
// the application holding it hands its command to the application instead
// (device_inbox.h), so that every write is made by the one process that
// keeps the state in memory.
//
// The lock is an advisory lock (flock) on <device>/system/device.lock, so
// the system releases it when its holder dies, and a holder that has gone
// leaves it free for the next. The holder writes who it is into the file
// ("application 1234"), for the messages of the others, and empties it as it
// lets go.
//
// Threads: any; a DeviceLock is owned by one object at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/error.h"

namespace platform::device {

class DeviceLock {
 public:
  enum class Holder { Application, Sim };

  static std::filesystem::path file(const std::filesystem::path& deviceRoot);

  // The lock, taken without waiting; null when another holder has it (no
  // error then) or the file cannot be opened (*error set: "the device lock
  // ... cannot be read: ...").
  static std::unique_ptr<DeviceLock> tryAcquire(const std::filesystem::path& deviceRoot,
                                                Holder holder, ErrorPtr* error = nullptr);
  // Waits up to `limit` for the lock; null when it stays taken.
  static std::unique_ptr<DeviceLock> acquire(const std::filesystem::path& deviceRoot, Holder holder,
                                             std::chrono::milliseconds limit,
                                             ErrorPtr* error = nullptr);
  // Who holds the lock now as its holder wrote it, for instance
  // "application 1234"; empty when nobody says.
  static std::string describeHolder(const std::filesystem::path& deviceRoot);
  // Whether the running application holds it.
  static bool heldByApplication(const std::filesystem::path& deviceRoot);
  // Whether a description from describeHolder() names an application.
  static bool namesApplication(const std::string& holder);

  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  explicit DeviceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform::device
