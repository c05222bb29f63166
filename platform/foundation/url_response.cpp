/*
 * Turns what a server sent into URLResponse and HTTPURLResponse values. A header list is first
 * folded into one dictionary that matches names ignoring case. The MIME type, the expected length
 * and the disposition file name are all read from that dictionary, not from the raw list. A file
 * name taken from Content-Disposition, the URL's last path component or its host passes through
 * safeFilename. chooseFilename then picks the first usable one and may add an extension from the
 * MIME type.
 */
#include "platform/foundation/url_response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/foundation/percent_encoding.h"

namespace platform {
namespace {

// The four-iterator std::equal returns false when the lengths differ. Each char goes through
// unsigned char because std::tolower of a negative value is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Strips only spaces and tabs, the whitespace HTTP allows around field values; every other
// character is kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns the value of the first key that matches ignoring case; after joinHeaders there is at
// most one such key.
std::optional<std::string> field(const Value& headers, std::string_view name) {
  for (const auto& [key, value] : headers.dictionary()) {
    if (equalsIgnoringCase(key.string(), name)) return value.string();
  }
  return std::nullopt;
}

// Keeps a name as it was first spelt and appends later values in order: "Accept: a" then "accept:
// b" gives "Accept" with "a, b". Each header scans the whole dictionary, so the cost grows with
// the square of the header count.
Value joinHeaders(const HTTPURLResponse::HeaderList& list) {
  Dictionary joined;
  for (const auto& [name, value] : list) {
    Value existingKey;
    for (const auto& [key, ignored] : joined) {
      if (equalsIgnoringCase(key.string(), name)) existingKey = key;
    }
    if (existingKey) {
      joined.set(existingKey, joined.get(existingKey).string() + ", " + value);
    } else {
      joined.set(Value(name), Value(value));
    }
  }
  return Value(std::move(joined));
}

// "Text/HTML; charset=utf-8" becomes "text/html"; a missing field gives "".
std::string mimeTypeOf(const Value& headers) {
  std::optional<std::string> type = field(headers, "Content-Type");
  if (!type) return "";
  std::string_view view(*type);
  return lowercase(trim(view.substr(0, view.find(';'))));
}

// A length only when the body is delimited by it: a transfer coding (chunked)
// takes precedence over Content-Length in HTTP/1.1.
std::int64_t expectedLengthOf(const Value& headers) {
  // Any Transfer-Encoding field, whatever its value, makes the length unknown.
  if (field(headers, "Transfer-Encoding")) return -1;
  std::optional<std::string> length = field(headers, "Content-Length");
  if (!length) return -1;
  std::string_view digits = trim(*length);
  std::int64_t n = -1;
  // The whole trimmed value must be digits: "42" gives 42, while "42abc", "+42", "-1" and an empty
  // value give -1. from_chars accepts a leading minus, which the n < 0 test then rejects.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || n < 0) {
    return -1;
  }
  return n;
}

std::optional<std::string> safeFilename(std::string_view name) {
  // Only the part after the last slash or backslash is kept, so "../etc/passwd" yields "passwd".
  std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string kept;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Drops bytes below 0x20 and the byte 0x7f; bytes of 0x80 and up stay, so UTF-8 names survive.
    if (u >= 0x20 && u != 0x7f) kept += c;
  }
  std::string_view trimmed = trim(kept);
  // The test runs after trimming, so " .. " also names nothing.
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
  return std::string(trimmed);
}

// Reads one parameter value at the front of `rest`: a quoted string with
// backslash escapes, or a token up to the next ';'.
std::string takeParameterValue(std::string_view& rest) {
  rest = trim(rest);
  std::string value;
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    // Inside quotes a backslash takes the next character literally, so "a\"b" reads as a"b. A
    // quote that is never closed runs to the end of the input.
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    // Skips the closing quote and anything after it up to the next ';'. That leaves rest at that
    // ';' or empty, which is where the caller's loop expects it.
    rest.remove_prefix(std::min(i + 1, rest.size()));
    std::size_t semicolon = rest.find(';');
    rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon);
    return value;
  }
  std::size_t semicolon = rest.find(';');
  value = std::string(trim(rest.substr(0, semicolon)));
  rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon);
  return value;
}

// RFC 5987 ext-value: charset'language'percent-encoded. Only UTF-8 (and its
// ASCII subset) is understood; any other charset names nothing.
std::optional<std::string> decodeExtendedValue(std::string_view value) {
  // Both apostrophes must be present. "UTF-8''a%20b.txt" gives the charset UTF-8, an empty
  // language and the decoded name "a b.txt".
  std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(0, first);
  // The charset is compared ignoring case.
  if (!equalsIgnoringCase(charset, "UTF-8") && !equalsIgnoringCase(charset, "us-ascii")) {
    return std::nullopt;
  }
  return percentDecode(value.substr(second + 1));
}

// The extensions the platform gives the image, audio and video types it
// knows; any other type adds none.
std::string_view extensionForMimeType(std::string_view mimeType) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"image/jpeg", "jpeg"},     {"image/jpg", "jpeg"},    {"image/pjpeg", "jpeg"},
      {"image/png", "png"},       {"image/gif", "gif"},     {"image/heic", "heic"},
      {"image/heif", "heif"},     {"audio/mpeg", "mp3"},    {"audio/mp3", "mp3"},
      {"audio/mp4", "m4a"},       {"audio/x-m4a", "m4a"},   {"audio/aac", "aac"},
      {"audio/wav", "wav"},       {"audio/x-wav", "wav"},   {"audio/wave", "wav"},
      {"audio/aiff", "aiff"},     {"audio/x-aiff", "aiff"}, {"audio/x-caf", "caf"},
      {"video/mp4", "mp4"},       {"video/mpeg", "mpeg"},   {"video/quicktime", "mov"},
      {"video/x-msvideo", "avi"}, {"video/avi", "avi"},     {"video/x-m4v", "m4v"},
  };
  // The comparison is exact, so mimeType must already be lower case and without parameters, as
  // mimeTypeOf gives it.
  for (const auto& [type, extension] : kExtensions) {
    if (type == mimeType) return extension;
  }
  return {};
}

bool hasExtension(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  // "photo.jpg" has an extension; ".profile" (dot first) and "name." (dot last) do not.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

std::string chooseFilename(const Url& url, const std::optional<std::string>& disposition,
                           std::string_view mimeType) {
  // A disposition name is taken as it is, because it was made safe when it was parsed.
  std::optional<std::string> name = disposition;
  if (!name) {
    const std::string last = url.lastPathComponent();
    // lastPathComponent gives "/" for a URL whose path is the root, which is not a name, so the
    // host is tried next.
    if (last != "/") name = safeFilename(last);
  }
  if (!name) name = safeFilename(url.host());
  if (!name) return URLResponse::kFallbackFilename;
  const std::string_view extension = extensionForMimeType(mimeType);
  // An extension is added only when the name has none and the type is in the table. "abc123" with
  // image/jpeg becomes "abc123.jpeg", while "abc123.bin" stays as it is. The fallback "Unknown"
  // returned above never gets an extension.
  if (!hasExtension(*name) && !extension.empty()) *name += "." + std::string(extension);
  return *name;
}

}  // namespace

namespace url_response_detail {

std::optional<std::string> filenameFromContentDisposition(std::string_view value) {
  // A value with no ';', such as "inline", carries no parameters.
  std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(semicolon);
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    std::size_t equals = rest.find('=');
    std::size_t next = rest.find(';');
    // A piece with no '=' before the next ';' is not a parameter and is skipped whole.
    if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) {
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
      continue;
    }
    std::string name = lowercase(trim(rest.substr(0, equals)));
    rest.remove_prefix(equals + 1);
    std::string parameter = takeParameterValue(rest);
    // Names are compared lower-cased, so "FileName" counts. A later parameter of the same kind
    // replaces an earlier one.
    if (name == "filename*") {
      if (auto decoded = decodeExtendedValue(parameter)) extended = safeFilename(*decoded);
    } else if (name == "filename") {
      plain = safeFilename(parameter);
    }
  }
  // filename* wins whenever it decoded to a usable name; otherwise the plain filename is used, if
  // there is one. "attachment; filename=a.txt; filename*=UTF-8''b.txt" gives "b.txt".
  return extended ? extended : plain;
}

}  // namespace url_response_detail

URLResponse::URLResponse(Url url, std::string mimeType, std::int64_t expectedContentLength)
    : URLResponse(std::move(url), std::move(mimeType), expectedContentLength, std::nullopt) {}

// suggestedFilename_ is declared after url_ and mimeType_, so it is built from those members; the
// parameters have already been moved from by then.
URLResponse::URLResponse(Url url, std::string mimeType, std::int64_t expectedContentLength,
                         std::optional<std::string> dispositionFilename)
    : url_(std::move(url)),
      mimeType_(std::move(mimeType)),
      expectedContentLength_(expectedContentLength),
      suggestedFilename_(chooseFilename(url_, dispositionFilename, mimeType_)) {}

namespace {

std::optional<std::string> dispositionFilenameOf(const Value& headers) {
  std::optional<std::string> disposition = field(headers, "Content-Disposition");
  if (!disposition) return std::nullopt;
  return url_response_detail::filenameFromContentDisposition(*disposition);
}

}  // namespace

HTTPURLResponse::HTTPURLResponse(Url url, int statusCode, const HeaderList& headers)
    : HTTPURLResponse(std::move(url), statusCode, joinHeaders(headers)) {}

// The base class is built first and reads joinedHeaders while it is still intact; only after that
// is it moved into headers_.
HTTPURLResponse::HTTPURLResponse(Url url, int statusCode, Value joinedHeaders)
    : URLResponse(std::move(url), mimeTypeOf(joinedHeaders), expectedLengthOf(joinedHeaders),
                  dispositionFilenameOf(joinedHeaders)),
      statusCode_(statusCode),
      headers_(std::move(joinedHeaders)) {}

// A linear search of the joined headers that ignores case.
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
  return field(headers_, name);
}

}  // namespace platform
