/*
 * Checks that a local file can serve as a notification attachment and builds an immutable
 * attachment from it. attachmentWithIdentifier runs its checks in order: the URL must be a file
 * URL, a regular file must exist there, a media type must be found (from the type-hint option
 * first, then from the extension), and the size must fall within that type's family limit. The
 * first check that fails returns null, with a user-notification error code and message. Fixed
 * tables map extensions and hint strings to eleven media types, each in the image, audio or video
 * family, and the family selects the size limit.
 */
#include "platform/usernotifications/notification_attachment.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/uuid.h"
#include "platform/usernotifications/un_error.h"

namespace platform {
namespace {

// The family decides the size limit and the word used in size error messages.
enum class Family { Image, Audio, Video };

struct MediaType {
  const char* type;
  Family family;
};

constexpr MediaType kJpeg{"public.jpeg", Family::Image};
constexpr MediaType kPng{"public.png", Family::Image};
constexpr MediaType kGif{"com.compuserve.gif", Family::Image};
constexpr MediaType kHeic{"public.heic", Family::Image};
constexpr MediaType kAiff{"public.aiff-audio", Family::Audio};
constexpr MediaType kWav{"com.microsoft.waveform-audio", Family::Audio};
constexpr MediaType kMp3{"public.mp3", Family::Audio};
constexpr MediaType kM4a{"public.mpeg-4-audio", Family::Audio};
constexpr MediaType kMpeg{"public.mpeg", Family::Video};
constexpr MediaType kMp4{"public.mpeg-4", Family::Video};
constexpr MediaType kAvi{"public.avi", Family::Video};

// Every recognised type; isRecognizedType and typeForHint search only this list, so a type added
// to the extension table must also be added here.
constexpr std::array<MediaType, 11> kAllTypes{kJpeg, kPng, kGif,  kHeic, kAiff, kWav,
                                              kMp3,  kM4a, kMpeg, kMp4,  kAvi};

struct Extension {
  const char* name;
  MediaType type;
};

// Several extensions can map to one type, as with "jpg" and "jpeg".
constexpr std::array<Extension, 14> kExtensions{{{"jpg", kJpeg},
                                                 {"jpeg", kJpeg},
                                                 {"png", kPng},
                                                 {"gif", kGif},
                                                 {"heic", kHeic},
                                                 {"aif", kAiff},
                                                 {"aiff", kAiff},
                                                 {"wav", kWav},
                                                 {"mp3", kMp3},
                                                 {"m4a", kM4a},
                                                 {"mpg", kMpeg},
                                                 {"mpeg", kMpeg},
                                                 {"mp4", kMp4},
                                                 {"avi", kAvi}}};

// Takes the extension by value so it can lowercase its own copy; with no extension there is no
// match and the result is nullopt.
std::optional<MediaType> typeForExtension(std::string extension) {
  // Lowercasing lets "PNG" match "png"; the unsigned char parameter keeps std::tolower from
  // getting a negative value for bytes above 127.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Extension& e : kExtensions) {
    if (extension == e.name) return e.type;
  }
  return std::nullopt;
}

std::optional<MediaType> typeForHint(const Value& hint) {
  // A hint must be a string equal to one of the type identifiers; the comparison is
  // case-sensitive.
  if (!hint.isString()) return std::nullopt;
  for (const MediaType& t : kAllTypes) {
    if (hint.string() == t.type) return t;
  }
  return std::nullopt;
}

std::uint64_t limitFor(Family family) {
  switch (family) {
    case Family::Image:
      return UNNotificationAttachment::kMaxImageBytes;
    case Family::Audio:
      return UNNotificationAttachment::kMaxAudioBytes;
    case Family::Video:
      return UNNotificationAttachment::kMaxVideoBytes;
  }
  // A value outside the enum gets limit 0, which rejects every non-empty file.
  return 0;
}

const char* nameOf(Family family) {
  switch (family) {
    case Family::Image:
      return "image";
    case Family::Audio:
      return "audio";
    case Family::Video:
      return "video";
  }
  return "";
}

// Leaves *error alone when the caller passed no pointer, and returns null so that callers can
// write return fail(...).
UNNotificationAttachmentPtr fail(ErrorPtr* error, std::int64_t code, const std::string& message) {
  if (error) *error = makeUNError(code, message);
  return nullptr;
}

}  // namespace

UNNotificationAttachment::UNNotificationAttachment(std::string identifier, Url url,
                                                   std::string type, Value options)
    : identifier_(std::move(identifier)),
      url_(std::move(url)),
      type_(std::move(type)),
      options_(std::move(options)) {}

bool UNNotificationAttachment::isRecognizedType(const std::string& type) {
  return std::any_of(kAllTypes.begin(), kAllTypes.end(),
                     [&](const MediaType& known) { return type == known.type; });
}

UNNotificationAttachmentPtr UNNotificationAttachment::attachmentWithIdentifier(
    const std::string& identifier, const Url& url, const Value& options, ErrorPtr* error) {
  // Cleared first, so a successful call leaves a null error.
  if (error) *error = nullptr;
  if (!url.isFileURL()) {
    return fail(error, UNErrorCodeAttachmentInvalidURL,
                format("Invalid attachment URL %@: not a file URL", url.absoluteString()));
  }
  const std::filesystem::path path = url.filePath();
  auto& files = FileManager::defaultManager();
  bool isDirectory = false;
  // A directory at the path fails with the same code as a missing file.
  if (!files.fileExists(path, &isDirectory) || isDirectory) {
    return fail(error, UNErrorCodeAttachmentInvalidURL,
                format("Invalid attachment file URL %@: no file there", url.absoluteString()));
  }
  // A recognised hint wins over the extension, so "photo.dat" with a PNG hint is accepted as PNG;
  // an unrecognised hint falls back to the extension.
  std::optional<MediaType> type = typeForHint(options[UNNotificationAttachmentOptionsTypeHintKey]);
  if (!type) type = typeForExtension(url.pathExtension());
  if (!type) {
    return fail(error, UNErrorCodeAttachmentUnrecognizedType,
                format("Unrecognized attachment file type of %@", url.absoluteString()));
  }
  const std::optional<std::uint64_t> size = files.fileSize(path);
  // A size that cannot be read, is zero, or exceeds the family's limit is rejected; the message
  // gives the allowed range, from 1 to the limit.
  if (!size || *size == 0 || *size > limitFor(type->family)) {
    return fail(
        error, UNErrorCodeAttachmentInvalidFileSize,
        format("Invalid attachment file size of %@: %@ bytes; %s attachments hold 1 to %@ bytes",
               url.absoluteString(), size ? std::to_string(*size) : std::string("unknown"),
               nameOf(type->family), std::to_string(limitFor(type->family))));
  }
  // An empty identifier is replaced by a new UUID string. The stored type is the matched table
  // identifier, and the options are kept as given, hint included.
  return std::make_shared<const UNNotificationAttachment>(
      identifier.empty() ? uuidString() : identifier, url, type->type, options);
}

}  // namespace platform
