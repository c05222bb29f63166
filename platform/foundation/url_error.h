// The errors URL sessions report: domain "NSURLErrorDomain" with the
// platform's negative codes, so code written for the platform can test them.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>

#include "platform/foundation/error.h"

namespace platform {

namespace url_error {
inline constexpr const char* kDomain = "NSURLErrorDomain";
// User-info key of the URL the failure concerns, as a string.
inline constexpr const char* kFailingURLStringKey = "NSErrorFailingURLStringKey";
// User-info key of the transport's own account of the failure, for logs.
inline constexpr const char* kDebugDescriptionKey = "NSDebugDescription";

inline constexpr int kUnknown = -1;
inline constexpr int kCancelled = -999;
inline constexpr int kBadURL = -1000;
inline constexpr int kTimedOut = -1001;
inline constexpr int kUnsupportedURL = -1002;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kHTTPTooManyRedirects = -1007;
inline constexpr int kBadServerResponse = -1011;
inline constexpr int kCannotDecodeContentData = -1015;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kServerCertificateUntrusted = -1202;
inline constexpr int kCannotCreateFile = -3000;
inline constexpr int kCannotWriteToFile = -3003;
}  // namespace url_error

// An error in kDomain with the platform's description for `code`, the failing
// URL and, when not empty, `debugDescription`.
ErrorPtr makeURLError(int code, const std::string& failingURL,
                      const std::string& debugDescription = "");

}  // namespace platform
