// URLResponse and HTTPURLResponse: what a server answered, before the body.
//
// MIMEType() is the Content-Type without its parameters, in lower case (media
// types ignore case), and empty when the server named none.
// expectedContentLength() is the declared Content-Length, or -1 when there is
// none (a chunked or close-delimited body) or it cannot be read.
// suggestedFilename() is, in this order: the file name of Content-Disposition
// (filename*=UTF-8''... before filename=, quoted or not), the last component
// of the URL's path, the URL's host name, or "Unknown"; when that name has no
// extension and the MIME type is one the platform knows, the type's extension
// is added (a CDN address answered with image/jpeg gives "abc123.jpeg"). Only
// the last component of a name that carries a path is used, control
// characters are dropped, and "." and ".." do not count as names, so the
// result can be joined to a directory without leaving it.
//
// Threads: immutable once made; shared freely (URLResponsePtr).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace platform {

class URLResponse {
 public:
  static constexpr const char* kFallbackFilename = "Unknown";

  URLResponse(Url url, std::string mimeType, std::int64_t expectedContentLength);
  virtual ~URLResponse() = default;

  const Url& url() const { return url_; }
  const std::string& MIMEType() const { return mimeType_; }
  std::int64_t expectedContentLength() const { return expectedContentLength_; }
  const std::string& suggestedFilename() const { return suggestedFilename_; }

 protected:
  URLResponse(Url url, std::string mimeType, std::int64_t expectedContentLength,
              std::optional<std::string> dispositionFilename);

 private:
  Url url_;
  std::string mimeType_;
  std::int64_t expectedContentLength_;
  std::string suggestedFilename_;
};

class HTTPURLResponse : public URLResponse {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // `headers` in the order received; repeated fields are joined with ", ".
  HTTPURLResponse(Url url, int statusCode, const HeaderList& headers);

  int statusCode() const { return statusCode_; }
  // Field name (as first spelt by the server) to value, both strings.
  const Value& allHeaderFields() const { return headers_; }
  // The value of a field, whatever the case of `name`; nullopt when absent.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;

 private:
  HTTPURLResponse(Url url, int statusCode, Value joinedHeaders);

  int statusCode_;
  Value headers_;
};

using URLResponsePtr = std::shared_ptr<const URLResponse>;
using HTTPURLResponsePtr = std::shared_ptr<const HTTPURLResponse>;

namespace url_response_detail {
// The file name a Content-Disposition value names, already made safe; nullopt
// when it names none. Exposed for tests.
std::optional<std::string> filenameFromContentDisposition(std::string_view value);
}  // namespace url_response_detail

}  // namespace platform
