/*
 * Stores a download task's body in a new temporary file. The file is created when the response
 * arrives, each piece is appended to it, and it is closed when the transfer ends. A failed
 * transfer removes the file, and a successful one passes its URL to the completion. Whatever is
 * left after the completion, or after a task destroyed mid-transfer, is removed.
 */
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/url_session_task.h"
#include "platform/foundation/uuid.h"

namespace platform {

URLSessionDownloadTask::URLSessionDownloadTask(std::shared_ptr<URLSession> session,
                                               std::uint64_t identifier, URLRequest request,
                                               Completion completion)
    : URLSessionTask(std::move(session), identifier, std::move(request)),
      completion_(std::move(completion)) {}

URLSessionDownloadTask::~URLSessionDownloadTask() {
  // The file is still open here only when the transfer never ended.
  if (file_) std::fclose(file_);
  if (!filePath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(filePath_, ignored);
  }
}

ErrorPtr URLSessionDownloadTask::transferReceivedResponse(const HTTPURLResponsePtr& response) {
  setResponse(response);
  const std::string url = originalRequest().url().absoluteString();
  ErrorPtr directoryError;
  std::filesystem::path directory =
      FileManager::defaultManager().temporaryDirectory(&directoryError);
  // An empty path means there is no temporary directory; the error's description is passed on when
  // there is one.
  if (directory.empty()) {
    return makeURLError(url_error::kCannotCreateFile, url,
                        directoryError ? directoryError->localizedDescription() : "");
  }
  filePath_ = directory / ("CFNetworkDownload_" + uuidString() + ".tmp");
  // "x": never write into a file that is already there.
  file_ = std::fopen(filePath_.c_str(), "wbx");
  // errno is read before anything else can change it. The path is cleared so that no later cleanup
  // removes a file this task did not create.
  if (!file_) {
    std::string reason = std::strerror(errno);
    filePath_.clear();
    return makeURLError(url_error::kCannotCreateFile, url, reason);
  }
  return nullptr;
}

ErrorPtr URLSessionDownloadTask::transferReceivedData(const std::uint8_t* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, file_) != size) {
    return makeURLError(url_error::kCannotWriteToFile, originalRequest().url().absoluteString(),
                        std::strerror(errno));
  }
  addReceived(size);
  return nullptr;
}

ErrorPtr URLSessionDownloadTask::transferEnded(ErrorPtr error) {
  if (file_) {
    // A close failure becomes the error only when the transfer had none; an earlier error is kept.
    if (std::fclose(file_) != 0 && !error) {
      error = makeURLError(url_error::kCannotWriteToFile, originalRequest().url().absoluteString(),
                           std::strerror(errno));
    }
    // Set to null so the destructor does not close the file again.
    file_ = nullptr;
  }
  if (error && !filePath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(filePath_, ignored);
    filePath_.clear();
  }
  return error;
}

void URLSessionDownloadTask::deliverCompletion(ErrorPtr error) {
  // Moved out and set to null so it runs at most once; a moved-from std::function need not be
  // empty.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  std::optional<Url> location;
  // There is no location after a failure, because transferEnded removed the file.
  if (!error && !filePath_.empty()) location = Url::fileURL(filePath_);
  if (completion) completion(location, response(), std::move(error));
  // The file was the completion's to move; whatever is left goes.
  if (!filePath_.empty()) {
    // If the completion moved the file away, the removal fails quietly.
    std::error_code ignored;
    std::filesystem::remove(filePath_, ignored);
    filePath_.clear();
  }
}

}  // namespace platform
