/*
 * Parses URL text in one left-to-right pass. fromString checks the character set and the escapes,
 * then takes the scheme, the authority (user info is dropped, and the host, bracketed or plain, is
 * split from the port), the path, the query and the fragment, and records where the path sits in
 * text_. Accessors decode the path when asked. fileURL and appendingPathComponent build new text
 * with encodePath and parse it again through fromString, so every Url comes out of that parser.
 */
#include "platform/foundation/url.h"

#include <cctype>
#include <charconv>

namespace platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only called on characters isHex() accepted; letters are folded to lower case, so 'B' and 'b'
// both give 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Characters that may stand unescaped somewhere in a URL.
bool isUrlCharacter(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '/' || c == '?' || c == '#' ||
         c == '[' || c == ']' || c == '@' || c == '%';
}

bool isPathCharacter(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// The file system ends a path at a NUL byte, so the encoded text ends there too;
// fromString() would refuse the escape.
std::string encodePath(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Everything else, including '%', '?' and '#', is escaped, so "/tmp/a b" becomes "/tmp/a%20b"
    // and path() decodes it back exactly.
    if (isPathCharacter(c) || c == '/') {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Escapes were checked when the URL was parsed.
std::string decodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' that is not followed by two hex digits is kept as it is, and the bounds check keeps
    // the loop inside the text.
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool validCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!isUrlCharacter(c)) return false;
    // Refuses a '%' near the end of the text or before non-hex characters, as in "%2" or "%zz"; a
    // space, a control byte or a non-ASCII byte already fails isUrlCharacter above.
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Url Url::fileURL(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::absolute(path, ignored);
  // fromString accepts every string built this way.
  return *fromString("file://" + encodePath(absolute.string()));
}

std::optional<Url> Url::fromString(std::string_view text) {
  if (text.empty() || !validCharacters(text)) return std::nullopt;

  Url url;
  url.text_ = std::string(text);
  std::size_t pos = 0;

  // A ':' ends a scheme only when it comes before any '/', '?' or '#', so "/a:b" and "a/b:c" have
  // no scheme.
  std::size_t colon = text.find_first_of(":/?#");
  if (colon != std::string_view::npos && text[colon] == ':') {
    std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
    for (char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.scheme_ = std::string(scheme);
    pos = colon + 1;
  }

  if (text.substr(pos, 2) == "//") {
    pos += 2;
    std::size_t end = text.find_first_of("/?#", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view authority = text.substr(pos, end - pos);
    // The last '@' ends the user info, which is checked but not kept: "u@v@h" gives host "h".
    std::size_t at = authority.rfind('@');
    std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos &&
        authority.substr(0, at).find_first_of("[]") != std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view portText;
    bool hasPort = false;
    // A bracketed host keeps only what is inside the brackets: "[::1]:8080" gives host "::1" and
    // port 8080.
    if (!hostPort.empty() && hostPort[0] == '[') {
      std::size_t close = hostPort.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host_ = std::string(hostPort.substr(1, close - 1));
      std::string_view after = hostPort.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        portText = after.substr(1);
        hasPort = true;
      }
    } else {
      // The first ':' starts the port, so "h:1:2" leaves "1:2"; from_chars stops before the second
      // ':' and the text is refused.
      std::size_t portColon = hostPort.find(':');
      url.host_ = std::string(hostPort.substr(0, portColon));
      if (portColon != std::string_view::npos) {
        portText = hostPort.substr(portColon + 1);
        hasPort = true;
      }
    }
    // Brackets are allowed only around a whole host, so "[[x]" and "a]b" are both refused.
    if (url.host_.find_first_of("[]") != std::string::npos) return std::nullopt;
    // A bare trailing ':' as in "h:" leaves no port; a number above 65535, or any character after
    // the digits, refuses the text.
    if (hasPort && !portText.empty()) {
      unsigned value = 0;
      auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
      if (ec != std::errc() || ptr != portText.data() + portText.size() || value > 65535) {
        return std::nullopt;
      }
      url.port_ = static_cast<std::uint16_t>(value);
    }
    pos = end;
  }

  // Without an authority the path starts right after the scheme, as "x" does in "mailto:x".
  std::size_t pathEnd = text.find_first_of("?#", pos);
  if (pathEnd == std::string_view::npos) pathEnd = text.size();
  url.pathBegin_ = pos;
  url.pathEnd_ = pathEnd;
  url.path_ = std::string(text.substr(pos, pathEnd - pos));
  // Brackets are allowed only in the host; the same rule holds for the query and the fragment
  // below.
  if (url.path_.find_first_of("[]") != std::string::npos) return std::nullopt;
  pos = pathEnd;

  if (pos < text.size() && text[pos] == '?') {
    std::size_t queryEnd = text.find('#', pos);
    if (queryEnd == std::string_view::npos) queryEnd = text.size();
    url.query_ = std::string(text.substr(pos + 1, queryEnd - pos - 1));
    pos = queryEnd;
  }
  if (pos < text.size()) {  // text[pos] == '#'
    std::string_view fragment = text.substr(pos + 1);
    // Everything after the first '#' is the fragment, and a second '#' refuses the text.
    if (fragment.find('#') != std::string_view::npos) return std::nullopt;
    url.fragment_ = std::string(fragment);
  }
  if ((url.query_ && url.query_->find_first_of("[]") != std::string::npos) ||
      (url.fragment_ && url.fragment_->find_first_of("[]") != std::string::npos)) {
    return std::nullopt;
  }

  if (url.isFileURL() && url.path().find('\0') != std::string::npos) return std::nullopt;
  return url;
}

bool Url::hasScheme(std::string_view scheme) const { return equalsIgnoringCase(scheme_, scheme); }

std::string Url::path() const {
  std::string decoded = decodeEscapes(path_);
  // Drops one trailing slash but keeps a lone "/": "/a/" gives "/a".
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::string Url::lastPathComponent() const {
  std::string p = path();
  if (p.empty() || p == "/") return p;
  std::size_t slash = p.rfind('/');
  // A path with no '/' (a relative reference) is its own last component.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Url::pathExtension() const {
  std::string name = lastPathComponent();
  std::size_t dot = name.rfind('.');
  // The last dot wins: "a.tar.gz" gives "gz", and "b." gives "" because nothing follows the dot.
  if (name == "/" || dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::filesystem::path Url::filePath() const {
  return isFileURL() ? std::filesystem::path(path()) : std::filesystem::path();
}

Url Url::appendingPathComponent(std::string_view component) const {
  std::string newPath = path_;
  if (newPath.empty() || newPath.back() != '/') newPath += '/';
  newPath += encodePath(component);
  // The text around the path, including any query and fragment, is kept byte for byte.
  std::string newText = text_.substr(0, pathBegin_) + newPath + text_.substr(pathEnd_);
  // Only valid path characters were added, so the text still parses.
  return *fromString(newText);
}

}  // namespace platform
