/*
 * Implements the extension helper. instance() gives one shared helper, and each request starts on
 * a new ChimelyCoreExtensionRequestContext, which calls back into parseChimelyOptions() and
 * loadAttachment(). The options parser keeps a dictionary as it is, or reads a UTF-8 string as
 * JSON and keeps only an object. The attachment loader downloads through a session made for that
 * one call, renames the temporary file with an extension chosen by fileExtensionForResponse() and
 * checked by isSafeFileExtension(), then builds the attachment from the renamed file.
 */
#include "notifications/extension/core_extension_helper.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "notifications/core/attachments.h"
#include "notifications/core/download.h"
#include "notifications/extension/extension_request_context.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"
#include "platform/foundation/utf8.h"

using platform::Value;

namespace {

// What the platform would name the value's class in a log line.
const char* className(const Value& value) {
  // Booleans and both number kinds all log as "NSNumber". The return after the switch covers a
  // kind value outside the listed enumerators.
  switch (value.kind()) {
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Null:
      return "NSNull";
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return "NSNumber";
    case Value::Kind::String:
      return "NSString";
    case Value::Kind::Data:
      return "NSData";
    case Value::Kind::Date:
      return "NSDate";
    case Value::Kind::Array:
      return "NSArray";
    case Value::Kind::Dictionary:
      return "NSDictionary";
  }
  return "NSObject";
}

}  // namespace

// The function-local static is initialised once, on the first call, and that initialisation is
// thread-safe. Because Passkey is private, only members can construct a helper, so
// shared_from_this() always finds an owning pointer.
std::shared_ptr<ChimelyCoreExtensionHelper> ChimelyCoreExtensionHelper::instance() {
  static const std::shared_ptr<ChimelyCoreExtensionHelper> helper =
      std::make_shared<ChimelyCoreExtensionHelper>(Passkey{});
  return helper;
}

void ChimelyCoreExtensionHelper::populateNotificationContent(
    const platform::UNNotificationRequestPtr& request,
    const platform::UNMutableNotificationContentPtr& withContent,
    ContentHandler withContentHandler) {
  // shared_from_this() needs the helper to be held by a shared_ptr, which instance() provides.
  auto context = std::make_shared<ChimelyCoreExtensionRequestContext>(
      shared_from_this(), withContent, std::move(withContentHandler));
  context->populateNotificationContentWithRequest(request);
}

Value ChimelyCoreExtensionHelper::parseChimelyOptions(const Value& options) const {
  if (options.isDictionary()) return options;
  if (!options.isString()) {
    platform::log(
        "ChimelyCoreExtensionHelper: Ignoring chimely_options because it is not a dictionary or "
        "JSON string: %@",
        className(options));
    return {};
  }
  // Invalid UTF-8 is refused before parsing, so the JSON reader only ever sees decodable text.
  if (!platform::isValidUtf8(options.string())) {
    platform::log("ChimelyCoreExtensionHelper: Could not decode chimely_options string as UTF-8");
    return {};
  }
  platform::ErrorPtr error;
  // allowFragments lets a top-level scalar such as "5" parse without error. The dictionary check
  // below then refuses it and logs its class, "NSNumber", rather than a parse error.
  Value parsed = platform::json::read(std::string_view(options.string()), &error,
                                      platform::json::Options{.allowFragments = true});
  if (error) {
    platform::log("ChimelyCoreExtensionHelper: Could not parse chimely_options JSON: %@", error);
    return {};
  }
  if (!parsed.isDictionary()) {
    platform::log(
        "ChimelyCoreExtensionHelper: Ignoring chimely_options JSON because it is not a "
        "dictionary: %@",
        className(parsed));
    return {};
  }
  return parsed;
}

std::string ChimelyCoreExtensionHelper::fileExtensionForResponse(
    const platform::URLResponsePtr& response) const {
  // With no response there is nothing to derive from, so the file keeps its downloaded name.
  if (!response) return "";
  if (auto extension = ChimelyCoreNSURLSession::fileExtensionFromSuggestedFilename(
          response->suggestedFilename());
      extension && isSafeFileExtension(*extension)) {
    return *extension;
  }
  // Reached when the suggested name gives no extension or an unsafe one.
  std::string mimeType = response->MIMEType();
  static constexpr std::string_view kImage = "image/";
  // A type without "image/", such as "text/plain", gives no extension.
  if (mimeType.find(kImage) == std::string::npos) return "";
  // Each match is replaced with "." and the search resumes one past that dot. For example,
  // "image/png" becomes ".png" and "image/svg+xml" becomes ".svg+xml". "x-image/foo" becomes
  // "x-.foo", which fails the check below because it does not start with ".".
  for (auto at = mimeType.find(kImage); at != std::string::npos;
       at = mimeType.find(kImage, at + 1)) {
    mimeType.replace(at, kImage.size(), ".");
  }
  return isSafeFileExtension(mimeType) ? mimeType : "";
}

bool ChimelyCoreExtensionHelper::isSafeFileExtension(std::string_view extension) {
  // Both sources are the server's word: the result is appended to a path in
  // the temporary directory, so it must stay one name there.
  static constexpr std::size_t kMaxLength = 32;
  // The upper bound counts the leading dot. ".jpeg" (5 characters) passes, a lone "." fails, and
  // more than 32 characters after the dot fail.
  if (extension.size() < 2 || extension.size() > kMaxLength + 1 || extension.front() != '.') {
    return false;
  }
  // "/" and "." are both excluded after the first character, so neither a separator nor ".." can
  // appear in the result.
  for (const char c : extension.substr(1)) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '_';
    if (!safe) return false;
  }
  return true;
}

void ChimelyCoreExtensionHelper::loadAttachment(const Value& attachment,
                                                AttachmentCompletion completionHandler) {
  try {
    const std::string identifier = attachment["id"].string();
    const std::optional<platform::Url> url = platform::Url::fromString(attachment["url"].string());
    // Thrown so that the catch below logs the failure and hands back null on the calling thread.
    if (!url) throw std::invalid_argument("the attachment has no valid URL");

    platform::URLSessionConfiguration configuration =
        platform::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForRequest = kAttachmentDownloadTimeout;
    configuration.timeoutIntervalForResource = kAttachmentDownloadTimeout;
    auto session = platform::URLSession::sessionWithConfiguration(configuration);
    // The callback holds the helper, so fileExtensionForResponse() can still be called, and holds
    // copies of the attachment, id and URL, because it runs after this function has returned.
    auto self = shared_from_this();
    auto task = session->downloadTaskWithURL(
        *url, [self, attachment, identifier, url = *url, completionHandler](
                  std::optional<platform::Url> location, platform::URLResponsePtr response,
                  platform::ErrorPtr error) {
          // Every branch of the callback calls completionHandler exactly once and then stops.
          if (error || !location) {
            platform::log(
                "ChimelyCoreExtensionHelper: An exception occurred while attempting to download "
                "image with URL %@: %@",
                url.absoluteString(), error);
            completionHandler(nullptr);
            return;
          }
          // The session removes the file at `location` once this returns, so
          // it is moved now, beside itself under a name the system can type.
          const platform::Url fileUrl = platform::Url::fileURL(
              location->filePath().string() + self->fileExtensionForResponse(response));
          platform::ErrorPtr moveError;
          if (!platform::FileManager::defaultManager().moveItem(*location, fileUrl, &moveError)) {
            platform::log(
                "ChimelyCoreExtensionHelper: Failed to move the image file to local location: "
                "%@, error %@",
                fileUrl.absoluteString(), moveError);
            completionHandler(nullptr);
            return;
          }
          platform::ErrorPtr attachmentError;
          auto made = platform::UNNotificationAttachment::attachmentWithIdentifier(
              identifier, fileUrl, ChimelyCoreUtil::attachmentOptionsFromDictionary(attachment),
              &attachmentError);
          // An attachment error is only logged; the completion receives whatever `made` holds.
          if (attachmentError) {
            platform::log(
                "ChimelyCoreExtensionHelper: Failed to create attachment with URL: %@, error %@",
                fileUrl.absoluteString(), attachmentError);
          }
          completionHandler(made);
        });
    task->resume();
    // The running task finishes; no further task is ever made on it.
    session->finishTasksAndInvalidate();
  } catch (const std::exception& exception) {
    platform::log("ChimelyCoreExtensionHelper: Failed to create attachment: %@, error %@",
                  attachment, exception.what());
    completionHandler(nullptr);
  }
}

namespace ChimelyCore {

void populateNotificationContent(const platform::UNNotificationRequestPtr& request,
                                 const platform::UNMutableNotificationContentPtr& withContent,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler) {
  // Every call goes to the same shared helper, which starts a fresh context for it.
  ChimelyCoreExtensionHelper::instance()->populateNotificationContent(
      request, withContent, std::move(withContentHandler));
}

}  // namespace ChimelyCore
