/*
 * Formats an error for log lines as its domain, numeric code and localized description, or
 * "(null)" when there is none.
 */
#include "notifications/core/error_description.h"

#include "platform/foundation/log.h"

namespace ChimelyCoreUtil {

std::string errorDescription(const platform::ErrorPtr& error) {
  if (!error) return "(null)";
  return platform::format("Error Domain=%@ Code=%lld \"%@\"", error->domain(),
                          static_cast<long long>(error->code()), error->localizedDescription());
}

}  // namespace ChimelyCoreUtil
