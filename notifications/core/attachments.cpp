#include "notifications/core/attachments.h"

#include <optional>
#include <string>

#include "notifications/core/media.h"
#include "platform/foundation/error.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"

namespace ChimelyCoreUtil {

namespace {

constexpr const char* kUnresolvedURLMessage =
    "ChimelyCore: Unable to resolve url for attachment: %@";
constexpr const char* kAttachmentErrorMessage =
    "ChimelyCore: An error occurred whilst trying to resolve an attachment %@: %@";
constexpr const char* kUnsupportedTypeMessage =
    "ChimelyCore: Failed resolving an attachment %@: data at URL is not a supported type.";

// A notification may carry a million unusable attachments: the log shows
// the first ones and counts the rest.
constexpr std::size_t kLoggedEntries = 10;
constexpr const char* kAttachmentsLeftOutMessage =
    "ChimelyCore: ... and %zu more skipped in these attachments";

// A member that is missing, or not a number, counts as 0.
double rectMember(const Value& rect, const char* key) {
  const Value& member = rect[key];
  return member.isNumber() ? member.doubleValue() : 0;
}

}  // namespace

std::vector<platform::UNNotificationAttachmentPtr> notificationAttachmentsFromDictionaryArray(
    const Value& array) {
  std::vector<platform::UNNotificationAttachmentPtr> attachments;
  // Also bounds what downloading the entries' media logs.
  platform::LogLineLimit limit(kLoggedEntries, kAttachmentsLeftOutMessage);
  for (const Value& entry : array.array()) {
    if (platform::UNNotificationAttachmentPtr attachment = attachmentFromDictionary(entry)) {
      attachments.push_back(std::move(attachment));
    }
  }
  return attachments;
}

platform::UNNotificationAttachmentPtr attachmentFromDictionary(const Value& attachment) {
  const Value& identifier = attachment["id"];
  const std::optional<platform::Url> url = getURLFromString(attachment["url"]);
  if (!url) {
    platform::log(kUnresolvedURLMessage, attachment);
    return nullptr;
  }
  const Value options = attachmentOptionsFromDictionary(attachment);

  platform::ErrorPtr error;
  // An empty identifier is what "no identifier" is to the system.
  platform::UNNotificationAttachmentPtr result =
      platform::UNNotificationAttachment::attachmentWithIdentifier(
          identifier.isString() ? identifier.string() : std::string(), *url, options, &error);
  if (error) {
    platform::log(kAttachmentErrorMessage, attachment, error);
    return nullptr;
  }
  if (!result) {
    platform::log(kUnsupportedTypeMessage, attachment);
    return nullptr;
  }
  return result;
}

Value attachmentOptionsFromDictionary(const Value& attachment) {
  Value options = Value::dict();
  if (const Value& typeHint = attachment["typeHint"]) {
    options.set(platform::UNNotificationAttachmentOptionsTypeHintKey, typeHint);
  }
  if (const Value& hidden = attachment["thumbnailHidden"]) {
    options.set(platform::UNNotificationAttachmentOptionsThumbnailHiddenKey, hidden);
  }
  // A rectangle that is not a dictionary has no members to read: it is left
  // out rather than read as an empty rectangle.
  if (const Value& rect = attachment["thumbnailClippingRect"]; rect.isDictionary()) {
    options.set(
        platform::UNNotificationAttachmentOptionsThumbnailClippingRectKey,
        rectDictionaryRepresentation(rectMember(rect, "x"), rectMember(rect, "y"),
                                     rectMember(rect, "width"), rectMember(rect, "height")));
  }
  if (const Value& time = attachment["thumbnailTime"]) {
    options.set(platform::UNNotificationAttachmentOptionsThumbnailTimeKey, time);
  }
  return options;
}

Value rectDictionaryRepresentation(double x, double y, double width, double height) {
  return Value::dict({{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}});
}

}  // namespace ChimelyCoreUtil
