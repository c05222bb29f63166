/*
 * Builds URL errors. descriptionFor maps each known code to the platform's description text, and
 * makeURLError puts that text, the failing URL and an optional debug text in the user info of an
 * Error in url_error::kDomain.
 */
#include "platform/foundation/url_error.h"

namespace platform {
namespace {

const char* descriptionFor(int code) {
  switch (code) {
    case url_error::kCancelled:
      return "cancelled";
    case url_error::kBadURL:
      return "bad URL";
    case url_error::kTimedOut:
      return "The request timed out.";
    case url_error::kUnsupportedURL:
      return "unsupported URL";
    case url_error::kCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case url_error::kCannotConnectToHost:
      return "Could not connect to the server.";
    case url_error::kNetworkConnectionLost:
      return "The network connection was lost.";
    case url_error::kHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case url_error::kBadServerResponse:
      return "The server returned a bad response.";
    case url_error::kCannotDecodeContentData:
      return "cannot decode raw data";
    case url_error::kSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case url_error::kServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case url_error::kCannotCreateFile:
      return "cannot create file";
    case url_error::kCannotWriteToFile:
      return "cannot write file";
    // kUnknown and every code not listed above share this generic text.
    default:
      return "An unknown error occurred.";
  }
}

}  // namespace

ErrorPtr makeURLError(int code, const std::string& failingURL,
                      const std::string& debugDescription) {
  // The failing URL is stored even when it is empty, so this key is always present.
  Value info = Value::dict({{Error::kLocalizedDescriptionKey, descriptionFor(code)},
                            {url_error::kFailingURLStringKey, failingURL}});
  // The debug key is left out entirely when there is nothing to say, so its presence means the
  // transport gave its own account of the failure.
  if (!debugDescription.empty()) info.set(url_error::kDebugDescriptionKey, debugDescription);
  return std::make_shared<const Error>(url_error::kDomain, code, std::move(info));
}

}  // namespace platform
