// INImage: an image that an intent shows for a person or a parameter, given
// by where it lies (a URL) or by its bytes. The image is not loaded or checked
// here: the system reads it only when it presents the intent.
//
// Images are immutable and shared, so the factories hand out shared pointers
// to const; nullptr stands for "no image".
//
// Threads: any thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace platform {

class INImage {
 public:
  // nullptr when there is no URL, so a URL that failed to resolve or parse
  // gives no image rather than an image of nothing.
  static std::shared_ptr<const INImage> imageWithURL(const std::optional<Url>& url);
  static std::shared_ptr<const INImage> imageWithData(Bytes imageData);

  // Exactly one of the two is set.
  const std::optional<Url>& url() const { return url_; }
  const std::optional<Bytes>& imageData() const { return imageData_; }

  bool operator==(const INImage& other) const = default;

 private:
  INImage() = default;

  std::optional<Url> url_;
  std::optional<Bytes> imageData_;
};

using INImagePtr = std::shared_ptr<const INImage>;

}  // namespace platform
