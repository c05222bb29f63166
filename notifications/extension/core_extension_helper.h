// The process-wide helper of the service-extension path: it reads the
// payload's "chimely_options", names downloaded files and downloads the one
// attachment a notification may get. Each request gets a context of its own
// (extension_request_context.h), which guarantees the single hand-back.
//
// "chimely_options" is a dictionary, or a string of UTF-8 JSON whose top
// level is an object. Where a message names the class of an unusable value it
// uses the platform's public class names (NSNumber, NSString, NSArray, ...).
//
// The attachment download is this path's own, separate from the application's
// media downloads: the "url" string is taken as an absolute URL unchanged (no
// file path or bundle name is resolved), through one download task bounded by
// 25-second request and resource time-outs.
//
// Threads:
// - instance(), populateNotificationContent(), parseChimelyOptions() and
//   fileExtensionForResponse(): any thread; the helper holds no state.
// - loadAttachment(): any thread; its completion runs on the download
//   session's own callback queue, or on the calling thread before the call
//   returns when the download cannot even be started.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/url_response.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_attachment.h"
#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_request.h"

class ChimelyCoreExtensionHelper : public std::enable_shared_from_this<ChimelyCoreExtensionHelper> {
 public:
  using ContentHandler = std::function<void(platform::UNNotificationContentPtr)>;
  // Given null when no attachment could be made.
  using AttachmentCompletion = std::function<void(platform::UNNotificationAttachmentPtr)>;

  static constexpr const char* kOptionsKey = "chimely_options";
  static constexpr double kAttachmentDownloadTimeout = 25;

  static std::shared_ptr<ChimelyCoreExtensionHelper> instance();

  // Starts one request's flow on a new context, which the work it starts
  // keeps alive; the helper keeps no reference to it.
  void populateNotificationContent(const platform::UNNotificationRequestPtr& request,
                                   const platform::UNMutableNotificationContentPtr& withContent,
                                   ContentHandler withContentHandler);

  // The options dictionary (a copy), or nil (logged) when `options` cannot
  // be used.
  platform::Value parseChimelyOptions(const platform::Value& options) const;

  // "." + the suggested file name's extension, else the MIME type with every
  // "image/" replaced by "." when it holds one, else "". Null gives "". A
  // candidate that is not a safe extension counts as none.
  std::string fileExtensionForResponse(const platform::URLResponsePtr& response) const;
  // "." and then 1 to 32 ASCII letters, digits, "+", "-" or "_": one name
  // component that cannot leave the directory it is appended in.
  static bool isSafeFileExtension(std::string_view extension);

  // Downloads `attachment`'s "url" and makes the attachment from the file;
  // `completionHandler` runs exactly once.
  void loadAttachment(const platform::Value& attachment, AttachmentCompletion completionHandler);

 private:
  struct Passkey {};

 public:
  explicit ChimelyCoreExtensionHelper(Passkey) {}
};

namespace ChimelyCore {

// Forwards to ChimelyCoreExtensionHelper::instance().
void populateNotificationContent(const platform::UNNotificationRequestPtr& request,
                                 const platform::UNMutableNotificationContentPtr& withContent,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler);

}  // namespace ChimelyCore
