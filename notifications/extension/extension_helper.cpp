/*
 * Forwards the extension's two entry points to ChimelyCore::populateNotificationContent. The
 * two-argument form passes a null request, so the options get no "id" from a request.
 */
#include "notifications/extension/extension_helper.h"

#include <utility>

namespace ChimelyExtensionHelper {

void populateNotificationContent(const platform::UNNotificationRequestPtr& request,
                                 const platform::UNMutableNotificationContentPtr& withContent,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler) {
  ChimelyCore::populateNotificationContent(request, withContent, std::move(withContentHandler));
}

void populateNotificationContent(const platform::UNMutableNotificationContentPtr& content,
                                 ChimelyCoreExtensionHelper::ContentHandler withContentHandler) {
  // Calls the three-argument overload in this namespace.
  populateNotificationContent(nullptr, content, std::move(withContentHandler));
}

}  // namespace ChimelyExtensionHelper
