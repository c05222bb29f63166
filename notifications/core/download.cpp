/*
 * Fetches one attachment synchronously. downloadItemAtURL builds a session with the 25-second
 * time-outs, starts one data task, and blocks until the delegate reports an end. The delegate's
 * callbacks run on the session queue: didReceiveResponse decides whether to allow or cancel,
 * didReceiveData appends to the file, and either end callback goes through finish(). finish()
 * closes the file, picks the error, sets done_ under the mutex and wakes waiters. A file error
 * recorded along the way outranks the session's own error, so a cancel it caused is reported as a
 * write failure, not a cancellation.
 */
#include "notifications/core/download.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/url_request.h"
#include "platform/foundation/url_session_task.h"

namespace ChimelyCoreNSURLSession {

platform::URLSessionConfiguration attachmentDownloadSessionConfiguration() {
  platform::URLSessionConfiguration configuration =
      platform::URLSessionConfiguration::defaultSessionConfiguration();
  configuration.timeoutIntervalForRequest = kAttachmentDownloadTimeout;
  configuration.timeoutIntervalForResource = kAttachmentDownloadTimeout;
  return configuration;
}

std::optional<std::string> fileExtensionFromSuggestedFilename(
    const std::optional<std::string>& filename) {
  if (!filename) return std::nullopt;
  // The name comes from a server: anything before its last separator is
  // dropped, so "../../x.jpg" gives ".jpg" and never a path.
  std::string_view name = *filename;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // Trailing slashes were trimmed first, so "a/b.tar.gz/" becomes "a/b.tar.gz" and then
  // "b.tar.gz", giving ".gz". A lone "/" is kept by the loop and stripped here to an empty name,
  // which has no dot and gives nullopt.
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension (".profile").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  // A trailing dot ("x.") was refused above, so the extension has at least one character after the
  // dot, and its case is kept as sent.
  return "." + std::string(name.substr(dot + 1));
}

std::optional<std::string> downloadItemAtURL(const platform::Url& url,
                                             const std::filesystem::path& toFile,
                                             platform::ErrorPtr* error) {
  const platform::URLRequest request(url, kAttachmentDownloadTimeout);
  // The delegate is made before the session, so the output file exists, or its creation error is
  // recorded, before any callback can run. The local shared pointer keeps it alive for the wait
  // below.
  auto delegate = std::make_shared<ChimelyCoreDownloadDelegate>(toFile);
  auto session = platform::URLSession::sessionWithConfiguration(
      attachmentDownloadSessionConfiguration(), delegate);
  // A data task, so the body reaches the file only through didReceiveData.
  session->dataTaskWithRequest(request)->resume();
  // Invalidating once the task finishes means both end callbacks can arrive; finish() acts only on
  // the first.
  session->finishTasksAndInvalidate();

  // The end wakes the wait at once; the one-second bound keeps the thread
  // testing for it even if a wake were missed.
  while (!delegate->waitUntilDone(std::chrono::seconds(1))) {
  }

  // An error wins over the response. A task cancelled for size or by a write failure still has its
  // response recorded, but the caller gets nullopt.
  if (platform::ErrorPtr failure = delegate->error()) {
    if (error) *error = std::move(failure);
    return std::nullopt;
  }
  const platform::URLResponsePtr response = delegate->response();
  // No error but no response gives no name, and *error is left untouched.
  if (!response) return std::nullopt;
  return response->suggestedFilename();
}

}  // namespace ChimelyCoreNSURLSession

ChimelyCoreDownloadDelegate::ChimelyCoreDownloadDelegate(std::filesystem::path filePath)
    : filePath_(std::move(filePath)) {
  // Removing first means a link left at the path is replaced, never written
  // through; "x" then refuses anything that appears there in between.
  platform::FileManager::defaultManager().removeItem(filePath_);
  outputHandle_ = std::fopen(filePath_.c_str(), "wbx");
  // A failed create is only recorded. The task still starts, didReceiveResponse cancels it, and
  // finish() reports this error.
  if (!outputHandle_) writeError_ = platform::makeFileError(errno, filePath_, true, "create");
}

ChimelyCoreDownloadDelegate::~ChimelyCoreDownloadDelegate() {
  // Reached with a handle only when finish() never ran, because finish() nulls the handle after
  // closing it.
  if (outputHandle_) std::fclose(outputHandle_);
}

platform::ErrorPtr ChimelyCoreDownloadDelegate::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

platform::URLResponsePtr ChimelyCoreDownloadDelegate::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

bool ChimelyCoreDownloadDelegate::isDone() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool ChimelyCoreDownloadDelegate::waitUntilDone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate makes the wait return at once if done_ is already set, so a notify sent before
  // the wait began is not lost, and spurious wakeups are ignored.
  return doneChanged_.wait_for(lock, timeout, [this] { return done_; });
}

void ChimelyCoreDownloadDelegate::didReceiveResponse(platform::URLSession& /*session*/,
                                                     platform::URLSessionDataTask& /*task*/,
                                                     platform::URLResponsePtr response,
                                                     ResponseCompletion completionHandler) {
  // The strict < against the limit + 1 admits a body of exactly 50,000,000 bytes and refuses
  // 50,000,001. A null response is refused.
  const bool allowed =
      response && response->expectedContentLength() < kMaximumExpectedContentLength + 1;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock because response() may be read from the waiting thread.
    response_ = std::move(response);
  }
  // A recorded create error also cancels, so nothing is fetched for a file that could not be
  // opened.
  completionHandler(allowed && !writeError_ ? platform::URLSessionResponseDisposition::Allow
                                            : platform::URLSessionResponseDisposition::Cancel);
}

void ChimelyCoreDownloadDelegate::didReceiveData(platform::URLSession& /*session*/,
                                                 platform::URLSessionDataTask& task,
                                                 const platform::Bytes& data) {
  // After a write error, later chunks are dropped while the cancel takes effect.
  if (writeError_ || !outputHandle_ || data.empty()) return;
  if (std::fwrite(data.data(), 1, data.size(), outputHandle_) != data.size()) {
    // errno is read right after the failed fwrite. The cancel then ends the task, and finish()
    // reports this error instead of the cancellation.
    writeError_ = platform::makeFileError(errno, filePath_, true, "write");
    task.cancel();
  }
}

void ChimelyCoreDownloadDelegate::didCompleteWithError(platform::URLSession& /*session*/,
                                                       platform::URLSessionTask& /*task*/,
                                                       platform::ErrorPtr error) {
  finish(std::move(error));
}

void ChimelyCoreDownloadDelegate::didBecomeInvalidWithError(platform::URLSession& /*session*/,
                                                            platform::ErrorPtr error) {
  finish(std::move(error));
}

void ChimelyCoreDownloadDelegate::finish(platform::ErrorPtr error) {
  // The second of the two end callbacks returns here, so the file is closed and done_ is set only
  // once.
  if (isDone()) return;
  if (outputHandle_) {
    // Buffered bytes reach the disk here; losing them is a failed download.
    if (std::fclose(outputHandle_) != 0 && !writeError_) {
      writeError_ = platform::makeFileError(errno, filePath_, true, "write");
    }
    // Nulled so the destructor does not close the file a second time.
    outputHandle_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // For example, a write failure that caused a cancel is reported as the write failure, not as
    // the cancellation.
    error_ = writeError_ ? writeError_ : std::move(error);
    done_ = true;
  }
  doneChanged_.notify_all();
}
