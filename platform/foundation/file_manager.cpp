/*
 * Gives one process-wide FileManager over POSIX and std::filesystem calls. Each failure becomes an
 * Error through makeFileError(), which maps errno to a read or write code, and the call answers
 * false or nullopt; a null error pointer only drops the Error. The Url overloads refuse any URL
 * that is not a file URL, then forward to the path versions. moveItem() never replaces an existing
 * item.
 */
#include "platform/foundation/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/foundation/environment.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Always false, so a caller can write `return fail(...)`; the callers that answer nullopt ignore
// the result.
bool fail(ErrorPtr* error, int errnoValue, const fs::path& path, bool writing,
          const std::string& action) {
  if (error) *error = makeFileError(errnoValue, path, writing, action);
  return false;
}

// Uses lstat, so a dangling symbolic link counts as something; moveItem() and removeItem() then
// act on the link itself.
bool somethingAt(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string displayPath(const fs::path& path) { return "\"" + path.string() + "\""; }

// `writing` chooses between the write and read unsupported-scheme codes.
bool requireFileUrl(const Url& url, ErrorPtr* error, bool writing) {
  if (url.isFileURL()) return true;
  if (error) {
    *error = makeError(
        file_error::kDomain,
        writing ? file_error::kWriteUnsupportedScheme : file_error::kReadUnsupportedScheme,
        "The URL " + url.absoluteString() + " is not a file URL.");
  }
  return false;
}

// Moving between file systems: copy, then remove the original. A partial copy
// is removed so that a failure leaves only the source.
bool copyThenRemove(const fs::path& from, const fs::path& to, ErrorPtr* error) {
  std::error_code ec;
  // Copies links as links, and copies directories with their whole contents.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return fail(error, ec.value(), to, true, "move " + displayPath(from) + " to");
  }
  // When the removal fails, the copy at `to` stays in place, and the error names `from`.
  fs::remove_all(from, ec);
  if (ec) return fail(error, ec.value(), from, true, "remove the moved original");
  return true;
}

// Answers an empty path when the directory cannot be made.
std::filesystem::path standardDirectory(const fs::path& path, ErrorPtr* error) {
  if (!FileManager::defaultManager().createDirectory(path, true, error)) return {};
  return path;
}

}  // namespace

// Maps the errno value to a read or write code. For example, ENOENT while writing gives
// kNoSuchFile, and EEXIST while reading gives kReadUnknown. The description joins the action, the
// quoted path and the system message, as in: Could not remove "/a/b": No such file or directory.
ErrorPtr makeFileError(int errnoValue, const fs::path& path, bool writing,
                       const std::string& action) {
  using namespace file_error;
  int code;
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      code = writing ? kNoSuchFile : kReadNoSuchFile;
      break;
    case EACCES:
    case EPERM:
      code = writing ? kWriteNoPermission : kReadNoPermission;
      break;
    case EEXIST:
    case ENOTEMPTY:
      code = writing ? kWriteFileExists : kReadUnknown;
      break;
    case ENOSPC:
    case EDQUOT:
      code = writing ? kWriteOutOfSpace : kReadUnknown;
      break;
    case EROFS:
      code = writing ? kWriteVolumeReadOnly : kReadUnknown;
      break;
    default:
      code = writing ? kWriteUnknown : kReadUnknown;
  }
  std::string description = "Could not " + action + " " + displayPath(path) + ": " +
                            std::generic_category().message(errnoValue) + ".";
  return std::make_shared<const Error>(
      kDomain, code,
      Value::dict({{Error::kLocalizedDescriptionKey, description}, {kFilePathKey, path.string()}}));
}

// A function-local static, made thread-safely on the first call and shared by every caller.
FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

// The directory is created, with its parents, on every call, so it exists whenever a path is
// answered.
fs::path FileManager::cachesDirectory(ErrorPtr* error) {
  return standardDirectory(environment::deviceRoot() / "Library" / "Caches", error);
}

fs::path FileManager::temporaryDirectory(ErrorPtr* error) {
  return standardDirectory(environment::deviceRoot() / "tmp", error);
}

bool FileManager::createDirectory(const fs::path& path, bool withIntermediateDirectories,
                                  ErrorPtr* error) {
  // An empty path fails as ENOENT instead of reaching mkdir.
  if (path.empty()) return fail(error, ENOENT, path, true, "create the directory");
  if (!withIntermediateDirectories) {
    // An existing directory fails here with EEXIST; only the recursive branch accepts one.
    if (::mkdir(path.c_str(), 0755) != 0) {
      return fail(error, errno, path, true, "create the directory");
    }
    return true;
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(error, ec.value(), path, true, "create the directory");
  // create_directories accepts an existing non-directory at the end.
  struct stat st;
  // stat follows links, so a link that leads to a directory passes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(error, EEXIST, path, true, "create the directory");
  }
  return true;
}

bool FileManager::moveItem(const fs::path& from, const fs::path& to, ErrorPtr* error) {
  const std::string action = "move " + displayPath(from) + " to";
  // A missing source is named in the error as `from`; every later failure names `to`.
  if (!somethingAt(from)) return fail(error, ENOENT, from, true, "move");
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int e = errno;
  // These two errors mean the flag is unsupported, so the code checks for a target and then does a
  // plain rename.
  if (e == EINVAL || e == ENOSYS) {
    // File systems without RENAME_NOREPLACE; a plain rename after the check.
    if (somethingAt(to)) return fail(error, EEXIST, to, true, action);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    e = errno;
  }
  // EXDEV can come from either rename; crossing file systems takes a copy, which the check keeps
  // from overwriting anything.
  if (e == EXDEV) {
    if (somethingAt(to)) return fail(error, EEXIST, to, true, action);
    return copyThenRemove(from, to, error);
  }
  return fail(error, e, to, true, action);
}

bool FileManager::moveItem(const Url& from, const Url& to, ErrorPtr* error) {
  if (!requireFileUrl(from, error, true) || !requireFileUrl(to, error, true)) return false;
  return moveItem(from.filePath(), to.filePath(), error);
}

bool FileManager::removeItem(const fs::path& path, ErrorPtr* error) {
  // A missing item fails as ENOENT rather than counting as removed; anything present is removed
  // recursively.
  if (!somethingAt(path)) return fail(error, ENOENT, path, true, "remove");
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(error, ec.value(), path, true, "remove");
  return true;
}

bool FileManager::removeItem(const Url& url, ErrorPtr* error) {
  if (!requireFileUrl(url, error, true)) return false;
  return removeItem(url.filePath(), error);
}

// Follows links, unlike somethingAt(): a dangling link answers false here.
bool FileManager::fileExists(const fs::path& path, bool* isDirectory) const {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileManager::fileExists(const Url& url, bool* isDirectory) const {
  return url.isFileURL() && fileExists(url.filePath(), isDirectory);
}

// A directory fails as EISDIR; any other non-regular file, such as a FIFO, fails as EINVAL.
std::optional<std::uint64_t> FileManager::fileSize(const fs::path& path, ErrorPtr* error) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    fail(error, errno, path, false, "read the size of");
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path, false, "read the size of");
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const fs::path& path,
                                                                         ErrorPtr* error) const {
  std::error_code ec;
  std::vector<std::string> names;
  // Stops at the first error and drops the names gathered so far; "." and ".." never appear.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    fail(error, ec.value(), path, false, "list the directory");
    return std::nullopt;
  }
  // Sorted by byte value, so the order does not depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

bool FileManager::createFile(const fs::path& path, const Bytes& contents, ErrorPtr* error) {
  // O_EXCL makes an existing path fail as EEXIST, which maps to kWriteFileExists, the code
  // putAside() retries on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, errno, path, true, "create the file");
  std::size_t written = 0;
  // Retries on EINTR and resumes after short writes until every byte is out. After a write error,
  // the partial file is unlinked.
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(error, e, path, true, "write the file");
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close also removes the file; nothing here calls fsync.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fail(error, e, path, true, "write the file");
  }
  return true;
}

std::optional<Bytes> FileManager::contentsAtPath(const fs::path& path, ErrorPtr* error) const {
  // Opening a directory read-only succeeds; the first read then fails with EISDIR, which is
  // reported as a read error.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno, path, false, "read the file");
    return std::nullopt;
  }
  Bytes contents;
  std::uint8_t buffer[64 * 1024];
  // Reads 64 KiB at a time into a stack buffer until read answers 0, retrying on EINTR.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      fail(error, e, path, false, "read the file");
      return std::nullopt;
    }
    if (n == 0) break;
    contents.insert(contents.end(), buffer, buffer + n);
  }
  ::close(fd);
  return contents;
}

}  // namespace platform
