/*
 * Builds an INPerson from its parts and compares two persons field by field, with the image
 * compared by what it holds rather than by pointer.
 */
#include "platform/intents/person.h"

#include <utility>

namespace platform {

INPerson::INPerson(INPersonHandle personHandle, std::optional<std::string> displayName,
                   INImagePtr image, std::optional<std::string> contactIdentifier,
                   std::optional<std::string> customIdentifier)
    : personHandle_(std::move(personHandle)),
      displayName_(std::move(displayName)),
      image_(std::move(image)),
      contactIdentifier_(std::move(contactIdentifier)),
      customIdentifier_(std::move(customIdentifier)) {}

bool INPerson::operator==(const INPerson& other) const {
  // Equal when both hold the same pointer (including both nullptr) or two images equal by URL and
  // bytes; one nullptr against one image differs.
  const bool sameImage =
      image_ == other.image_ || (image_ && other.image_ && *image_ == *other.image_);
  return sameImage && personHandle_ == other.personHandle_ && displayName_ == other.displayName_ &&
         contactIdentifier_ == other.contactIdentifier_ &&
         customIdentifier_ == other.customIdentifier_;
}

}  // namespace platform
