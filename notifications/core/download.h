// Downloading one attachment medium into a file: the session settings of an
// attachment download, the extension taken from a server's suggested file
// name, and the delegate that writes one response body into its file.
//
// A download is synchronous for its caller: downloadItemAtURL() blocks the
// calling thread until the task has ended, bounded by the 25-second time-outs.
// It never pumps the main run loop (only the main thread has one here); the
// callers run on a global queue, the rolling queue or the extension's thread.
//
// Threads:
// - ChimelyCoreNSURLSession functions: any thread; downloadItemAtURL() blocks.
// - ChimelyCoreDownloadDelegate: made on the downloading thread; the four
//   session callbacks run on the session's own serial delegate queue;
//   error(), response(), isDone() and waitUntilDone() on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_response.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/url_session_delegate.h"

namespace ChimelyCoreNSURLSession {

// Seconds that bound both the request and the whole transfer.
inline constexpr double kAttachmentDownloadTimeout = 25;

// A default configuration whose request and resource time-outs are both 25 s.
platform::URLSessionConfiguration attachmentDownloadSessionConfiguration();

// "." + the extension of the name's last path component (".gz" for
// "a.tar.gz", ".JPG" for "B.JPG"); nullopt for no name or no extension.
// Only the last component counts, so the result never holds a separator.
std::optional<std::string> fileExtensionFromSuggestedFilename(
    const std::optional<std::string>& filename);

// Fetches `url` into a new file at `toFile` and answers the response's
// suggested file name; nullopt with *error (when given) set to the
// download's error. Whatever was written stays at `toFile` either way.
std::optional<std::string> downloadItemAtURL(const platform::Url& url,
                                             const std::filesystem::path& toFile,
                                             platform::ErrorPtr* error);

}  // namespace ChimelyCoreNSURLSession

// One download's file writer and end state. The first end event (the task
// completed, or the session became invalid) records the error, closes the
// file and then marks the download done; later end events change nothing.
class ChimelyCoreDownloadDelegate final : public platform::URLSessionDataDelegate {
 public:
  // A response declaring more bytes than this is cancelled before its body;
  // one of unknown length (-1) is let through.
  static constexpr std::int64_t kMaximumExpectedContentLength = 50'000'000;

  // Replaces whatever is at `filePath` with a new, empty file to write into.
  explicit ChimelyCoreDownloadDelegate(std::filesystem::path filePath);
  ~ChimelyCoreDownloadDelegate() override;
  ChimelyCoreDownloadDelegate(const ChimelyCoreDownloadDelegate&) = delete;
  ChimelyCoreDownloadDelegate& operator=(const ChimelyCoreDownloadDelegate&) = delete;

  // The error the download ended with; null on success or while it runs.
  platform::ErrorPtr error() const;
  // The response of the data task, kept even when the task was then cancelled.
  platform::URLResponsePtr response() const;
  bool isDone() const;
  // Waits until the download is done or `timeout` has passed; answers isDone().
  bool waitUntilDone(std::chrono::milliseconds timeout) const;

  void didReceiveResponse(platform::URLSession& session, platform::URLSessionDataTask& task,
                          platform::URLResponsePtr response,
                          ResponseCompletion completionHandler) override;
  void didReceiveData(platform::URLSession& session, platform::URLSessionDataTask& task,
                      const platform::Bytes& data) override;
  void didCompleteWithError(platform::URLSession& session, platform::URLSessionTask& task,
                            platform::ErrorPtr error) override;
  void didBecomeInvalidWithError(platform::URLSession& session, platform::ErrorPtr error) override;

 private:
  void finish(platform::ErrorPtr error);

  const std::filesystem::path filePath_;

  // Touched only on the delegate queue once the constructor has returned.
  std::FILE* outputHandle_ = nullptr;
  // A failure to create or write the file. It ends the download in place of
  // the cancel it causes, so a short file is never handed on as a success.
  platform::ErrorPtr writeError_;

  mutable std::mutex mutex_;
  mutable std::condition_variable doneChanged_;
  platform::ErrorPtr error_;
  platform::URLResponsePtr response_;
  bool done_ = false;
};
