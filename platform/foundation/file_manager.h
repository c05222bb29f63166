// FileManager: file-system calls with the platform's error reporting.
//
// Every call that can fail returns false (or nullopt) and sets *error, when
// given, to an Error in NSCocoaErrorDomain with one of the codes below, a
// description that names the path and the system's reason, and the path
// under kFilePathKey. Nothing here throws.
//
// The standard directories live in the device directory and follow it when a
// test points the device somewhere else:
//   cachesDirectory()     <device>/Library/Caches
//   temporaryDirectory()  <device>/tmp
//
// Threads: any; the manager keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace platform {

namespace file_error {
inline constexpr const char* kDomain = "NSCocoaErrorDomain";
// User-info key of the path the failure concerns.
inline constexpr const char* kFilePathKey = "NSFilePath";

inline constexpr int kNoSuchFile = 4;
inline constexpr int kReadUnknown = 256;
inline constexpr int kReadNoPermission = 257;
inline constexpr int kReadNoSuchFile = 260;
inline constexpr int kReadUnsupportedScheme = 262;
inline constexpr int kWriteUnknown = 512;
inline constexpr int kWriteNoPermission = 513;
inline constexpr int kWriteFileExists = 516;
inline constexpr int kWriteUnsupportedScheme = 518;
inline constexpr int kWriteOutOfSpace = 640;
inline constexpr int kWriteVolumeReadOnly = 642;
}  // namespace file_error

class FileManager {
 public:
  static FileManager& defaultManager();

  // Standard directories, created (with their parents) on demand; empty with
  // *error set when that fails.
  std::filesystem::path cachesDirectory(ErrorPtr* error = nullptr);
  std::filesystem::path temporaryDirectory(ErrorPtr* error = nullptr);

  // Succeeds for a directory that already exists only when
  // `withIntermediateDirectories` is true, as the platform does.
  bool createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories,
                       ErrorPtr* error = nullptr);

  // Moves a file or directory. Fails with kWriteFileExists when anything is
  // at `to` already, and never replaces it. Falls back to copy-and-remove
  // across file systems.
  bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                ErrorPtr* error = nullptr);
  // File URLs only; any other scheme fails with kWriteUnsupportedScheme.
  bool moveItem(const Url& from, const Url& to, ErrorPtr* error = nullptr);

  // Removes a file, or a directory with everything in it. A symbolic link is
  // removed itself, never what it points to.
  bool removeItem(const std::filesystem::path& path, ErrorPtr* error = nullptr);
  bool removeItem(const Url& url, ErrorPtr* error = nullptr);

  // Follows symbolic links: a dangling link does not exist.
  bool fileExists(const std::filesystem::path& path, bool* isDirectory = nullptr) const;
  bool fileExists(const Url& url, bool* isDirectory = nullptr) const;

  // Size in bytes of a regular file (after following links).
  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path,
                                        ErrorPtr* error = nullptr) const;

  // Names of the entries of a directory, sorted.
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::filesystem::path& path,
                                                              ErrorPtr* error = nullptr) const;

  // Writes a new file; fails with kWriteFileExists when something is there.
  bool createFile(const std::filesystem::path& path, const Bytes& contents,
                  ErrorPtr* error = nullptr);
  std::optional<Bytes> contentsAtPath(const std::filesystem::path& path,
                                      ErrorPtr* error = nullptr) const;
};

// The error FileManager reports for the system error `errnoValue` on `path`;
// `writing` chooses between the read and the write family of codes. For
// other platform code that reports file failures the same way.
ErrorPtr makeFileError(int errnoValue, const std::filesystem::path& path, bool writing,
                       const std::string& action);

}  // namespace platform
