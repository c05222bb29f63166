/*
 * Keeps an intent's per-parameter images in a map keyed by parameter name; storing nullptr erases
 * the entry, so a later lookup gives nullptr.
 */
#include "platform/intents/intent.h"

#include <utility>

namespace platform {

void INIntent::setImage(INImagePtr image, const std::string& parameterName) {
  if (image) {
    parameterImages_[parameterName] = std::move(image);
  } else {
    parameterImages_.erase(parameterName);
  }
}

INImagePtr INIntent::imageForParameterNamed(const std::string& parameterName) const {
  auto it = parameterImages_.find(parameterName);
  return it == parameterImages_.end() ? nullptr : it->second;
}

}  // namespace platform
