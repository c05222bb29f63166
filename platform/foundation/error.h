// Error: a failure reported by a platform call, as a domain, a code and a
// dictionary of user info. Immutable once made; shared freely across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

class Error {
 public:
  // The user-info key of the localised description.
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

  Error(std::string domain, std::int64_t code, Value userInfo = Value());

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const Value& userInfo() const { return userInfo_; }

  // The user info's description when it has one, else a generic sentence that
  // names the domain and the code.
  std::string localizedDescription() const;

  // What log messages print for "%@": Error Domain=<domain> Code=<code>
  // "<description>", a long description cut as utf8.h's cutForMessage() does.
  std::string description() const;

 private:
  std::string domain_;
  std::int64_t code_;
  Value userInfo_;
};

using ErrorPtr = std::shared_ptr<const Error>;

// An error whose user info holds only the localised description.
ErrorPtr makeError(std::string domain, std::int64_t code, const std::string& description);

}  // namespace platform
