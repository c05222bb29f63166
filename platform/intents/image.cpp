/*
 * Factories for INImage, whose constructor is private, so an image is made only through them, each
 * setting exactly one of URL or bytes.
 */
#include "platform/intents/image.h"

#include <utility>

namespace platform {

std::shared_ptr<const INImage> INImage::imageWithURL(const std::optional<Url>& url) {
  if (!url) return nullptr;
  auto image = std::shared_ptr<INImage>(new INImage());
  image->url_ = *url;
  return image;
}

std::shared_ptr<const INImage> INImage::imageWithData(Bytes imageData) {
  auto image = std::shared_ptr<INImage>(new INImage());
  image->imageData_ = std::move(imageData);
  return image;
}

}  // namespace platform
