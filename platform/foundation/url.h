// Url: a parsed URL, enough for http(s) and file URLs.
//
// The string form is kept exactly as given; the components are read from it
// following the generic syntax scheme:[//authority]path[?query][#fragment].
// A string without a scheme parses as a relative reference (empty scheme).
// fromString() refuses what is not a URL: empty text, spaces, control or
// non-ASCII characters, characters that must always be escaped (<>"{}|\^`),
// malformed percent escapes, a malformed scheme or port, and a file URL whose
// path would decode to a NUL byte (the file system would cut the path there).
//
// Threads: a plain value type; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
 public:
  // A file URL for `path`; a relative path is made absolute against the
  // current directory. Characters outside the URL path alphabet are
  // percent-encoded, so path() gives back the path (less a trailing slash). A
  // NUL byte ends the path, as it does for the file system.
  static Url fileURL(const std::filesystem::path& path);
  static std::optional<Url> fromString(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  // As written; compare with hasScheme(), which ignores case.
  const std::string& scheme() const { return scheme_; }
  bool hasScheme(std::string_view scheme) const;
  bool isFileURL() const { return hasScheme("file"); }

  // As written, without the brackets of an IPv6 literal; empty when the URL
  // has no authority.
  const std::string& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The path, percent-decoded, without a trailing slash (except for "/").
  std::string path() const;
  // The path as written (still percent-encoded).
  const std::string& encodedPath() const { return path_; }
  // nullopt without a '?'; "" for a bare '?'.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The last component of path(): "b.txt" for "/a/b.txt", "/" for "/".
  std::string lastPathComponent() const;
  // What follows the last '.' of the last component; "" when there is none or
  // the name only starts with a dot (".profile").
  std::string pathExtension() const;

  // The file-system path of a file URL (path()), empty for other URLs.
  std::filesystem::path filePath() const;

  // This URL with `component` appended to the path (one '/' between them),
  // percent-encoded as fileURL() does. A '/' inside it stays a separator, as
  // ".." stays "..": a name from outside must be checked before it is used.
  Url appendingPathComponent(std::string_view component) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  // Where the path sits in text_, so that a changed path keeps the rest.
  std::size_t pathBegin_ = 0;
  std::size_t pathEnd_ = 0;
};

}  // namespace platform
