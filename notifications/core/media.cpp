/*
 * Resolves a medium string to a local URL, downloading web addresses synchronously into the caches
 * directory. downloadMediaSynchronously parses the URL and downloads into a UUID-named file. It
 * takes the extension of the server's suggested name and renames the file to carry it. On any
 * failure it logs with one of the three messages and returns nullopt. Exceptions from the download
 * path are caught and logged here.
 */
#include "notifications/core/media.h"

#include <exception>
#include <filesystem>

#include "notifications/core/download.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/uuid.h"

namespace ChimelyCoreUtil {

namespace {

constexpr const char* kDownloadFailedMessage =
    "ChimelyCore: Failed to download attachement with URL %@: %@";
constexpr const char* kNoExtensionMessage =
    "ChimelyCore: Failed to determine file extension for attachment with URL %@ and suggested "
    "filename %@";
constexpr const char* kDownloadExceptionMessage =
    "ChimelyCore: An exception occured while attempting to download attachment with URL %@: %@";

constexpr std::int64_t kCachedFileNameLength = 15;

}  // namespace

std::optional<platform::Url> getURLFromString(const Value& string) {
  if (!string.isString()) return std::nullopt;
  const std::string& text = string.string();
  if (text.starts_with("http://") || text.starts_with("https://")) {
    return downloadMediaSynchronously(text);
  }
  if (text.starts_with("/")) return platform::Url::fileURL(text);
  return platform::Bundle::main().urlForResource(text, "");
}

std::optional<platform::Url> downloadMediaSynchronously(const std::string& string) {
  const std::optional<platform::Url> url = platform::Url::fromString(string);
  if (!url) {
    // A string that does not parse gets a bad-URL error built here, so its log line has the same
    // shape as a failed download's.
    platform::log(kDownloadFailedMessage, string,
                  platform::makeURLError(platform::url_error::kBadURL, string));
    return std::nullopt;
  }
  platform::ErrorPtr cachesError;
  const std::filesystem::path caches =
      platform::FileManager::defaultManager().cachesDirectory(&cachesError);
  // Without the caches directory the path below would be relative to the root.
  if (caches.empty()) {
    platform::log(kDownloadFailedMessage, string, cachesError);
    return std::nullopt;
  }
  // The file has no extension while downloading. For example, a suggested "photo.JPG" later
  // renames it to the UUID followed by ".JPG".
  const std::string name = generateCachedFileName(kCachedFileNameLength);
  const std::filesystem::path filePath = caches / name;

  try {
    platform::ErrorPtr error;
    const std::optional<std::string> suggestedFilename =
        ChimelyCoreNSURLSession::downloadItemAtURL(*url, filePath, &error);
    if (error) {
      platform::log(kDownloadFailedMessage, string, error);
      return std::nullopt;
    }
    const std::optional<std::string> extension =
        ChimelyCoreNSURLSession::fileExtensionFromSuggestedFilename(suggestedFilename);
    // Without an extension, the downloaded file is removed and nothing is returned.
    if (!extension || extension->empty()) {
      platform::log(kNoExtensionMessage, string,
                    suggestedFilename ? Value(*suggestedFilename) : Value());
      platform::FileManager::defaultManager().removeItem(filePath);
      return std::nullopt;
    }
    const std::filesystem::path finalPath = caches / (name + *extension);
    platform::FileManager::defaultManager().moveItem(filePath, finalPath);
    return platform::Url::fileURL(finalPath);
  } catch (const std::exception& exception) {
    platform::log(kDownloadExceptionMessage, string, exception.what());
  } catch (...) {
    platform::log(kDownloadExceptionMessage, string, "unknown exception");
  }
  return std::nullopt;
}

std::string generateCachedFileName(std::int64_t /*length*/) { return platform::uuidString(); }

}  // namespace ChimelyCoreUtil
