// UNNotificationAttachment: an image, sound or video file shown with a
// notification.
//
// attachmentWithIdentifier() stands in for the system's checks: the URL must
// be a file URL of an existing, non-empty regular file whose type is one the
// system shows, within the size limit of its kind:
//
//   image  jpeg, png, gif, heic            at most kMaxImageBytes
//   audio  aiff, wav, mp3, m4a             at most kMaxAudioBytes
//   video  mpeg, mp4, avi                  at most kMaxVideoBytes
//
// The type is the one the type-hint option names (a uniform type identifier
// such as "public.png") when it names one of these, else the one of the file
// name's extension (any case), as on the phone, which does not look inside
// the file: PNG bytes in "x.txt" are refused as an unrecognised type. The
// options dictionary is kept as given; only the type hint is read here.
// An empty identifier is replaced by a new UUID, as the system does.
//
// Threads: attachmentWithIdentifier() on any thread (it reads the file system
// on the caller's thread); an attachment is immutable afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace platform {

inline constexpr const char* UNNotificationAttachmentOptionsTypeHintKey =
    "UNNotificationAttachmentOptionsTypeHintKey";
inline constexpr const char* UNNotificationAttachmentOptionsThumbnailHiddenKey =
    "UNNotificationAttachmentOptionsThumbnailHiddenKey";
inline constexpr const char* UNNotificationAttachmentOptionsThumbnailClippingRectKey =
    "UNNotificationAttachmentOptionsThumbnailClippingRectKey";
inline constexpr const char* UNNotificationAttachmentOptionsThumbnailTimeKey =
    "UNNotificationAttachmentOptionsThumbnailTimeKey";

class UNNotificationAttachment;
using UNNotificationAttachmentPtr = std::shared_ptr<const UNNotificationAttachment>;

class UNNotificationAttachment {
 public:
  static constexpr std::uint64_t kMaxImageBytes = 10ull * 1024 * 1024;
  static constexpr std::uint64_t kMaxAudioBytes = 5ull * 1024 * 1024;
  static constexpr std::uint64_t kMaxVideoBytes = 50ull * 1024 * 1024;

  // nullptr with *error set (UNErrorDomain: invalid URL, unrecognised type,
  // invalid file size) when the system would refuse the file.
  static UNNotificationAttachmentPtr attachmentWithIdentifier(const std::string& identifier,
                                                              const Url& url, const Value& options,
                                                              ErrorPtr* error);

  // As read back from storage: no checks.
  UNNotificationAttachment(std::string identifier, Url url, std::string type, Value options);

  // Whether `type` is one of the uniform type identifiers above, which is
  // what attachmentWithIdentifier() gives every attachment it makes.
  static bool isRecognizedType(const std::string& type);

  const std::string& identifier() const { return identifier_; }
  const Url& url() const { return url_; }
  // The uniform type identifier the system recognised, e.g. "public.png".
  const std::string& type() const { return type_; }
  const Value& options() const { return options_; }

 private:
  std::string identifier_;
  Url url_;
  std::string type_;
  Value options_;
};

}  // namespace platform
