/*
 * Error holds a domain, a code and user info. Its descriptions prefer the string stored under the
 * localised-description key, and makeError() builds an error holding only that key.
 */
#include "platform/foundation/error.h"

#include "platform/foundation/utf8.h"

namespace platform {

Error::Error(std::string domain, std::int64_t code, Value userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

// A missing or non-string entry gives the generic sentence: domain "X" with code 4 reads "The
// operation couldn't be completed. (X error 4.)".
std::string Error::localizedDescription() const {
  const Value& description = userInfo_[kLocalizedDescriptionKey];
  if (description.isString()) return description.string();
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
         std::to_string(code_) + ".)";
}

std::string Error::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         cutForMessage(localizedDescription()) + "\"";
}

ErrorPtr makeError(std::string domain, std::int64_t code, const std::string& description) {
  return std::make_shared<Error>(std::move(domain), code,
                                 Value::dict({{Error::kLocalizedDescriptionKey, description}}));
}

}  // namespace platform
