#include "platform/foundation/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/file_manager.h"

namespace platform {
namespace {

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
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

}  // namespace

bool writeFileDurably(const std::filesystem::path& file, std::string_view contents,
                      ErrorPtr* error) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  std::string pattern = file.string() + ".tmp-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');

  auto failed = [&](int e, const std::filesystem::path& where) {
    if (error) *error = makeFileError(e, where, true, "write");
    return false;
  };

  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(errno, file);
  const std::filesystem::path tempPath(temp.data());
  // mkstemp creates the file readable only by its owner; the file it replaces
  // was an ordinary one.
  ::fchmod(fd, 0644);
  if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    return failed(e, file);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tempPath.c_str());
    return failed(e, file);
  }
  if (::rename(tempPath.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tempPath.c_str());
    return failed(e, file);
  }
  if (!syncDirectory(directory)) return failed(errno, directory);
  return true;
}

}  // namespace platform
