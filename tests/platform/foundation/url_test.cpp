/*
 * Tests Url parsing, escaping and path editing. A table of accepted strings checks every accessor,
 * and checks that absoluteString gives the input back unchanged. A list of malformed strings must
 * each be refused by fromString. The remaining tests cover case-insensitive scheme checks, the
 * percent-escaping done by fileURL, and appendingPathComponent keeping port, query and fragment.
 */
#include "platform/foundation/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

struct ParseCase {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string lastComponent;
  std::string extension;
};

// path is percent-decoded ("My%20File" gives "My File") while absoluteString keeps the escapes. A
// trailing slash leaves the path ("/dir/" gives "/dir"), except that "/" stays as its own last
// component. A leading-dot name such as ".profile" has no extension, and user info never shows up
// in host.
TEST(Url, ParsesComponents) {
  const ParseCase cases[] = {
      {"https://example.com/a/b.png?x=1&y=2#top", "https", "example.com", std::nullopt, "/a/b.png",
       "x=1&y=2", "top", "b.png", "png"},
      {"HTTP://Example.COM:8080/", "HTTP", "Example.COM", 8080, "/", std::nullopt, std::nullopt,
       "/", ""},
      {"file:///tmp/My%20File.tar.gz", "file", "", std::nullopt, "/tmp/My File.tar.gz",
       std::nullopt, std::nullopt, "My File.tar.gz", "gz"},
      {"http://[::1]:80/x", "http", "::1", 80, "/x", std::nullopt, std::nullopt, "x", ""},
      {"http://user:pw@host.org/p.json", "http", "host.org", std::nullopt, "/p.json", std::nullopt,
       std::nullopt, "p.json", "json"},
      {"http://h:/dir/", "http", "h", std::nullopt, "/dir", std::nullopt, std::nullopt, "dir", ""},
      {"http://h?q", "http", "h", std::nullopt, "", "q", std::nullopt, "", ""},
      {"http://h/.profile?", "http", "h", std::nullopt, "/.profile", "", std::nullopt, ".profile",
       ""},
      {"mailto:a@b.c", "mailto", "", std::nullopt, "a@b.c", std::nullopt, std::nullopt, "a@b.c",
       "c"},
      {"file:/etc/hosts", "file", "", std::nullopt, "/etc/hosts", std::nullopt, std::nullopt,
       "hosts", ""},
      {"sounds/chime.caf", "", "", std::nullopt, "sounds/chime.caf", std::nullopt, std::nullopt,
       "chime.caf", "caf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::fromString(c.text);
    // ASSERT_TRUE returns from the whole test, so one refused case hides every later case in the
    // table.
    ASSERT_TRUE(url);
    // Round-tripping holds even for an upper-case scheme and host, which are kept as written
    // rather than lowered.
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->lastPathComponent(), c.lastComponent);
    EXPECT_EQ(url->pathExtension(), c.extension);
  }
}

// Covers a raw space, an unescaped byte above ASCII, a quote and a newline. It also covers bad or
// short percent escapes, a port past 16 bits or with a letter, an unclosed bracket, brackets in a
// path and a second '#'. The last entries are a scheme starting with a digit, an empty scheme and
// an escaped NUL in a path.
TEST(Url, RefusesWhatIsNotAUrl) {
  const std::string refused[] = {
      "",
      "http://exa mple.com/",
      "http://h/\xC3\xA9",
      "http://h/a\"b",
      "http://h/a\nb",
      "http://h/%zz",
      "http://h/%4",
      "http://h:99999/",
      "http://h:8a/",
      "http://[::1/x",
      "http://h/[x]",
      "http://h/#a#b",
      "1http://x",
      "://x",
      "file:///tmp/a%00/../../etc/passwd",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(Url::fromString(text)) << text;
  }
}

// hasScheme ignores case but must match the whole scheme, so "fil" fails; filePath is empty for
// any scheme other than file.
TEST(Url, SchemeComparesIgnoringCase) {
  auto url = Url::fromString("FiLe:///tmp/x");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_TRUE(url->hasScheme("FILE"));
  EXPECT_FALSE(url->hasScheme("fil"));
  EXPECT_EQ(url->filePath(), "/tmp/x");
  EXPECT_FALSE(Url::fromString("https://h/x")->isFileURL());
  EXPECT_EQ(Url::fromString("https://h/x")->filePath(), "");
}

TEST(Url, FileUrlEscapesAndGivesBackThePath) {
  // Space, '#', '?' and '%' are escaped in absoluteString and decoded again by path. Because '?'
  // is escaped it does not start a query.
  Url url = Url::fileURL("/tmp/a b/c#d?%.tar.gz");
  EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/c%23d%3F%25.tar.gz");
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.path(), "/tmp/a b/c#d?%.tar.gz");
  EXPECT_EQ(url.filePath(), "/tmp/a b/c#d?%.tar.gz");
  EXPECT_EQ(url.pathExtension(), "gz");
  EXPECT_FALSE(url.query());
  EXPECT_EQ(Url::fromString(url.absoluteString()), url);

  // A relative path is turned into an absolute one; only its last component is checked.
  Url relative = Url::fileURL("x.txt");
  EXPECT_TRUE(std::filesystem::path(relative.path()).is_absolute());
  EXPECT_EQ(relative.lastPathComponent(), "x.txt");

  // The 12-byte string holds a NUL after "/tmp/a"; the path ends there, so the "/../b" after it is
  // dropped.
  EXPECT_EQ(Url::fileURL(std::string("/tmp/a\0/../b", 12)).path(), "/tmp/a");
}

// The new component goes in before the query and fragment. A trailing slash is not doubled, and an
// empty path gains the leading "/".
TEST(Url, AppendingPathComponentKeepsTheRest) {
  EXPECT_EQ(Url::fileURL("/tmp/dir").appendingPathComponent("a b.png").path(), "/tmp/dir/a b.png");
  EXPECT_EQ(Url::fromString("http://h:81/dir/?q=1#f")->appendingPathComponent("x").absoluteString(),
            "http://h:81/dir/x?q=1#f");
  EXPECT_EQ(Url::fromString("http://h")->appendingPathComponent("x").absoluteString(),
            "http://h/x");
}

}  // namespace
}  // namespace platform
