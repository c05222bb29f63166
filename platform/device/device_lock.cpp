/*
 * Guards a device directory with an exclusive advisory flock on one lock file. The process holding
 * it writes its role and process id into the file for others to read, and the destructor empties
 * the file before closing it, which releases the lock. Acquiring either tries once or polls until
 * a deadline; reading the holder needs no lock at all.
 */
#include "platform/device/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/device/device_error.h"

namespace platform::device {
namespace {

// The wait between attempts in acquire(), so a limit of 200 ms makes about ten tries.
constexpr std::chrono::milliseconds kPollInterval{20};

const char* holderName(DeviceLock::Holder holder) {
  return holder == DeviceLock::Holder::Application ? "application" : "sim";
}

}  // namespace

std::filesystem::path DeviceLock::file(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "device.lock";
}

// The file is created if missing; only a failure to open it sets *error.
std::unique_ptr<DeviceLock> DeviceLock::tryAcquire(const std::filesystem::path& deviceRoot,
                                                   Holder holder, ErrorPtr* error) {
  const std::string path = file(deviceRoot).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) {
      *error = makeDeviceError(
          kDeviceInUse, "the device lock " + path + " cannot be read: " + std::strerror(errno));
    }
    return nullptr;
  }
  // A non-blocking exclusive lock; when another holder has it, the result is null without an
  // error.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  const std::string who = std::string(holderName(holder)) + " " + std::to_string(::getpid()) + "\n";
  // Failures here are ignored: the lock is held either way, and only describeHolder() loses its
  // text.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, who.data(), who.size(), 0) < 0) {
    // Only the messages of others lose their detail.
  }
  return std::unique_ptr<DeviceLock>(new DeviceLock(fd));
}

std::unique_ptr<DeviceLock> DeviceLock::acquire(const std::filesystem::path& deviceRoot,
                                                Holder holder, std::chrono::milliseconds limit,
                                                ErrorPtr* error) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ErrorPtr failure;
    if (auto lock = tryAcquire(deviceRoot, holder, &failure)) return lock;
    // An open failure ends the wait at once instead of retrying; a limit of zero makes exactly one
    // attempt.
    if (failure || std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = failure;
      return nullptr;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string DeviceLock::describeHolder(const std::filesystem::path& deviceRoot) {
  // Reads only the first line and needs no lock; a missing or empty file gives an empty string.
  std::ifstream in(file(deviceRoot));
  std::string line;
  std::getline(in, line);
  return line;
}

bool DeviceLock::heldByApplication(const std::filesystem::path& deviceRoot) {
  return namesApplication(describeHolder(deviceRoot));
}

bool DeviceLock::namesApplication(const std::string& holder) {
  // Matches "application " with its trailing space, so only a description written by an
  // application holder matches.
  return holder.starts_with(std::string(holderName(Holder::Application)) + " ");
}

DeviceLock::~DeviceLock() {
  // Emptied before the release, so a later reader does not take a holder
  // that has gone for the next one.
  if (::ftruncate(fd_, 0) != 0) {
    // The next holder rewrites it anyway.
  }
  ::close(fd_);  // releases the lock
}

}  // namespace platform::device
