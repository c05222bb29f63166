#include "platform/foundation/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"

namespace platform {
namespace {

std::atomic<std::uint64_t> gSyncs{0};

// Failures that tests inject, by path: one registered for a directory holds
// for everything under it, as a full disk would.
struct InjectedFailures {
  struct Failure {
    int errnoValue = 0;
    WriteFailureAt at = WriteFailureAt::BeforeWriting;
    // Writes that still succeed before it strikes.
    std::size_t room = 0;
  };

  std::mutex mutex;
  std::map<std::filesystem::path, Failure> byPath;
  std::atomic<bool> any{false};

  void set(const std::filesystem::path& path, int errnoValue,
           WriteFailureAt at = WriteFailureAt::BeforeWriting, std::size_t room = 0) {
    std::lock_guard lock(mutex);
    if (errnoValue == 0) {
      byPath.erase(path.lexically_normal());
    } else {
      byPath[path.lexically_normal()] = {errnoValue, at, room};
    }
    any = !byPath.empty();
  }

  // The failure for an access to `file` now; one that still has room lets
  // this access through and has room for one access less.
  Failure strike(const std::filesystem::path& file) {
    if (!any.load()) return {};
    std::lock_guard lock(mutex);
    for (std::filesystem::path at = file.lexically_normal(); !at.empty(); at = at.parent_path()) {
      if (auto found = byPath.find(at); found != byPath.end()) {
        if (found->second.room == 0) return found->second;
        --found->second.room;
        return {};
      }
      if (at == at.parent_path()) break;
    }
    return {};
  }
};

// Never destroyed: files may still be read and written while the process
// exits.
InjectedFailures& readFailures() {
  static InjectedFailures* const failures = new InjectedFailures;
  return *failures;
}

InjectedFailures& writeFailures() {
  static InjectedFailures* const failures = new InjectedFailures;
  return *failures;
}

int countedFsync(int fd) {
  gSyncs.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd);
}

bool writeAll(int fd, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool syncDirectory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = countedFsync(fd) == 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;  // mkstemp's XXXXXX

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary file beside `file`, locked for this writer; -1 with errno
// set on failure. A clean-up may take a file between its creation and the
// lock: then the name no longer leads to it, and a fresh one is made.
int createLockedTemporary(const std::string& file, std::vector<char>& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string pattern = file + std::string(kTemporaryInfix) + "XXXXXX";
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Not inherited by a child process, which would keep the lock alive.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened = {};
    struct stat named = {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(name.data(), &named) == 0 && sameFile(opened, named)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

bool isTemporaryName(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + kTemporaryInfix.size() + kTemporarySuffixLength) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(base.size(), kTemporaryInfix.size(), kTemporaryInfix) != 0) return false;
  for (std::size_t i = base.size() + kTemporaryInfix.size(); i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

}  // namespace

bool writeFileDurably(const std::filesystem::path& file, std::string_view contents, ErrorPtr* error,
                      bool* replaced) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  std::vector<char> temp;
  if (replaced) *replaced = false;

  auto failed = [&](int e, const std::filesystem::path& where) {
    if (error) *error = makeFileError(e, where, true, "write");
    return false;
  };

  const InjectedFailures::Failure injected = writeFailures().strike(file);
  if (injected.errnoValue != 0 && injected.at == WriteFailureAt::BeforeWriting) {
    return failed(injected.errnoValue, file);
  }
  // The lock lasts until the descriptor closes, after the rename.
  int fd = createLockedTemporary(file.string(), temp);
  if (fd < 0) return failed(errno, file);
  const std::filesystem::path tempPath(temp.data());
  // mkstemp creates the file readable only by its owner; the file it replaces
  // was an ordinary one.
  ::fchmod(fd, 0644);
  if (!writeAll(fd, contents) || countedFsync(fd) != 0) {
    int e = errno;
    ::unlink(tempPath.c_str());
    ::close(fd);
    return failed(e, file);
  }
  if (::rename(tempPath.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tempPath.c_str());
    ::close(fd);
    return failed(e, file);
  }
  // Readers find the new contents from here on, whatever follows.
  if (replaced) *replaced = true;
  if (::close(fd) != 0) return failed(errno, file);
  if (injected.errnoValue != 0) return failed(injected.errnoValue, directory);
  if (!syncDirectory(directory)) return failed(errno, directory);
  return true;
}

FileRead readWholeFile(const std::filesystem::path& file, Bytes* contents, ErrorPtr* error) {
  if (const int injected = readFailures().strike(file).errnoValue) {
    if (error) *error = makeFileError(injected, file, false, "read the file");
    return FileRead::Failed;
  }
  ErrorPtr failure;
  auto bytes = FileManager::defaultManager().contentsAtPath(file, &failure);
  if (bytes) {
    *contents = std::move(*bytes);
    return FileRead::Read;
  }
  // Only "nothing there" is missing: a path through something that is not a
  // directory may hide a file that the owner still means to keep.
  struct stat st = {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return FileRead::Missing;
  if (error) *error = failure;
  return FileRead::Failed;
}

void setReadFailureForTesting(const std::filesystem::path& file, int errnoValue) {
  readFailures().set(file, errnoValue);
}

void setWriteFailureForTesting(const std::filesystem::path& path, int errnoValue, WriteFailureAt at,
                               std::size_t room) {
  writeFailures().set(path, errnoValue, at, room);
}

namespace {

constexpr std::string_view kAsideInfix = ".corrupt-";

// Whether `name` is one that putAside() gives `base`: the infix, then the
// seconds and any "-<n>".
bool isAsideName(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + kAsideInfix.size() || !name.starts_with(base) ||
      name.substr(base.size(), kAsideInfix.size()) != kAsideInfix) {
    return false;
  }
  for (char c : name.substr(base.size() + kAsideInfix.size())) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

// A copy of `file` put aside before that holds what `file` holds now.
std::optional<std::filesystem::path> copyAsideAlready(const std::filesystem::path& file) {
  struct stat original = {};
  if (::stat(file.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) return std::nullopt;
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::string base = file.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return std::nullopt;
  auto& files = FileManager::defaultManager();
  std::optional<Bytes> contents;
  for (const auto& entry : it) {
    if (!isAsideName(entry.path().filename().string(), base)) continue;
    struct stat copy = {};
    if (::lstat(entry.path().c_str(), &copy) != 0 || !S_ISREG(copy.st_mode)) continue;
    // A second link is the very file.
    if (sameFile(original, copy)) return entry.path();
    if (copy.st_size != original.st_size) continue;
    if (!contents) contents = files.contentsAtPath(file);
    if (!contents) return std::nullopt;
    if (files.contentsAtPath(entry.path()) == contents) return entry.path();
  }
  return std::nullopt;
}

// Puts `file` aside by `place` (which never replaces anything) under the
// first free name of "<file>.corrupt-<seconds>", "-2", "-3"...
std::optional<std::filesystem::path> putAside(
    const std::filesystem::path& file, ErrorPtr* error,
    const std::function<bool(const std::filesystem::path&, ErrorPtr*)>& place) {
  const std::string base = file.string() + std::string(kAsideInfix) +
                           std::to_string(static_cast<long long>(std::floor(now())));
  ErrorPtr failure;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (place(aside, &failure)) return aside;
    if (failure->code() != file_error::kWriteFileExists) break;
  }
  if (error) *error = failure;
  return std::nullopt;
}

// keepCopyAside(); *kept says whether the copy is one made before.
std::optional<std::filesystem::path> keepOneCopyAside(const std::filesystem::path& file,
                                                      ErrorPtr* error, bool* kept) {
  if (auto before = copyAsideAlready(file)) {
    *kept = true;
    return before;
  }
  *kept = false;
  return putAside(file, error, [&](const std::filesystem::path& aside, ErrorPtr* failure) {
    if (::link(file.c_str(), aside.c_str()) == 0) return true;
    const int e = errno;
    if (e != EPERM && e != EXDEV && e != ENOTSUP && e != EMLINK) {
      *failure = makeFileError(e, aside, true, "keep a copy");
      return false;
    }
    // No second link here: the bytes, then.
    auto& files = FileManager::defaultManager();
    auto bytes = files.contentsAtPath(file, failure);
    return bytes && files.createFile(aside, *bytes, failure);
  });
}

}  // namespace

std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file,
                                                          ErrorPtr* error) {
  auto& files = FileManager::defaultManager();
  if (auto before = copyAsideAlready(file)) {
    if (files.removeItem(file, error)) return before;
    return std::nullopt;
  }
  return putAside(file, error, [&](const std::filesystem::path& aside, ErrorPtr* failure) {
    return files.moveItem(file, aside, failure);
  });
}

std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file,
                                                   ErrorPtr* error) {
  bool kept = false;
  return keepOneCopyAside(file, error, &kept);
}

bool keepLeftOutEntriesAside(const std::filesystem::path& file, std::string_view leftOut,
                             std::string_view owner, ErrorPtr* error) {
  std::error_code missing;
  if (leftOut.empty() || !std::filesystem::exists(file, missing)) return true;
  bool kept = false;
  auto copy = keepOneCopyAside(file, error, &kept);
  if (!copy) return false;
  log(kept ? "%@a copy of %@ is kept at %@ already: it holds what cannot be read (%@), which the "
             "new state leaves out"
           : "%@kept a copy of %@ at %@: it holds what cannot be read (%@), which the new state "
             "leaves out",
      owner, file.string(), copy->string(), leftOut);
  return true;
}

std::uint64_t durableSyncCount() { return gSyncs.load(std::memory_order_relaxed); }

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::string base = file.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!isTemporaryName(name, base)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held by a live writer: not ours to take. Once locked here, the name is
    // removed only while it still leads to the file that was locked.
    struct stat opened = {};
    struct stat named = {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(entry.path().c_str(), &named) == 0 && sameFile(opened, named) &&
        S_ISREG(opened.st_mode) && ::unlink(entry.path().c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace platform
