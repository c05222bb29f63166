/*
 * Checks how HTTPURLResponse reads its headers. expectedContentLength comes from Content-Length
 * and MIMEType from Content-Type. Header lookup ignores case and joins repeated fields.
 * suggestedFilename prefers a Content-Disposition name, else the URL's last path component, else
 * the host, and may add an extension taken from the media type. Every response is built by
 * responseWith with status 200.
 */
#include "platform/foundation/url_response.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::HTTPURLResponse;
using platform::Url;

// Cases that don't care about the URL get a fixed one. fromString's result is dereferenced without
// a check, so any URL passed in must parse.
HTTPURLResponse responseWith(const HTTPURLResponse::HeaderList& headers,
                             const std::string& url = "http://127.0.0.1/files/a.bin") {
  return HTTPURLResponse(*Url::fromString(url), 200, headers);
}

TEST(HTTPURLResponse, ExpectedLengthOnlyFromAUsableContentLength) {
  struct Case {
    HTTPURLResponse::HeaderList headers;
    std::int64_t expected;
  };
  // -1 means an unknown length. It results from no header, trailing junk, a negative number, a
  // number too large for int64_t, or a Transfer-Encoding beside the length. Surrounding spaces are
  // trimmed.
  const Case cases[] = {
      {{{"Content-Length", "1234"}}, 1234},
      {{{"content-length", " 0 "}}, 0},
      {{}, -1},
      {{{"Content-Length", "12abc"}}, -1},
      {{{"Content-Length", "-5"}}, -1},
      {{{"Content-Length", "99999999999999999999"}}, -1},
      // A transfer coding decides where the body ends, not the length.
      {{{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(responseWith(c.headers).expectedContentLength(), c.expected)
        << (c.headers.empty() ? "none" : c.headers.front().second);
  }
}

TEST(HTTPURLResponse, MimeTypeDropsParametersAndCase) {
  // Only the part before ";" is kept, lowercased; with no Content-Type the result is an empty
  // string.
  EXPECT_EQ(responseWith({{"Content-Type", "Image/PNG; charset=binary"}}).MIMEType(), "image/png");
  EXPECT_EQ(responseWith({{"Content-Type", "text/plain"}}).MIMEType(), "text/plain");
  EXPECT_EQ(responseWith({}).MIMEType(), "");
}

TEST(HTTPURLResponse, HeaderLookupIgnoresCaseAndJoinsRepeats) {
  // Two spellings of one name count as one field. Looking it up in any case gives "a, b" in the
  // order received, and allHeaderFields holds two entries, not three.
  auto response = responseWith({{"X-Tag", "a"}, {"x-tag", "b"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(response.valueForHTTPHeaderField("X-TAG"), "a, b");
  EXPECT_EQ(response.valueForHTTPHeaderField("Missing"), std::nullopt);
  EXPECT_EQ(response.allHeaderFields().count(), 2u);
  EXPECT_EQ(response.allHeaderFields()["X-Tag"].string(), "a, b");
}

TEST(HTTPURLResponse, SuggestedFilename) {
  struct Case {
    const char* disposition;  // nullptr: no Content-Disposition
    const char* url;
    const char* expected;
    const char* contentType = nullptr;
  };
  // A filename* in UTF-8 wins over filename, while a filename* in another charset is passed over
  // for the URL's name. Any directory part before "/" or "\" is dropped from a given name, and
  // ".." alone is refused.
  const Case cases[] = {
      {"attachment; filename=\"photo.jpg\"", "http://h/x", "photo.jpg"},
      {"attachment; filename=plain.png", "http://h/x", "plain.png"},
      {"attachment;filename=\"with \\\"quote\\\".txt\";size=3", "http://h/x", "with \"quote\".txt"},
      {"attachment; filename*=UTF-8''na%C3%AFve.txt; filename=\"fallback.txt\"", "http://h/x",
       "na\xC3\xAFve.txt"},
      {"attachment; FILENAME=\"upper.gif\"", "http://h/x", "upper.gif"},
      // A name from outside never carries a path out of the directory.
      {"attachment; filename=\"../../etc/passwd\"", "http://h/x", "passwd"},
      {"attachment; filename=\"..\\\\evil.exe\"", "http://h/x", "evil.exe"},
      {"attachment; filename=\"..\"", "http://h/dir/song.caf", "song.caf"},
      // Without a usable name: the URL's last path component, else the host.
      {"inline", "http://h/media/song.caf?x=1", "song.caf"},
      {"attachment; filename*=ISO-8859-1''caf%E9.txt", "http://h/b.txt", "b.txt"},
      {nullptr, "http://h/a%20b.mp4", "a b.mp4"},
      {nullptr, "http://h/", "h"},
      {nullptr, "http://cdn.example", "cdn.example"},
      // A name without an extension takes the one of an image, audio or
      // video type; a name with one keeps it.
      {nullptr, "https://cdn.example/i/8f3a9c", "8f3a9c.jpeg", "image/jpeg"},
      {nullptr, "http://h/p", "p.png", "image/png; charset=binary"},
      {nullptr, "http://h/p", "p.gif", "image/gif"},
      {nullptr, "http://h/p", "p.mp3", "audio/mpeg"},
      {nullptr, "http://h/p", "p.mp4", "video/mp4"},
      {nullptr, "http://h/p", "p", "text/plain"},
      {nullptr, "http://h/p.JPG", "p.JPG", "image/png"},
      {"attachment; filename=\"shot\"", "http://h/x", "shot.png", "image/png"},
      {nullptr, "http://cdn.example/", "cdn.example", "image/png"},
  };
  // Content-Type is added only when a case names one, so most cases check naming with no media
  // type at all.
  for (const Case& c : cases) {
    HTTPURLResponse::HeaderList headers;
    if (c.disposition) headers.emplace_back("Content-Disposition", c.disposition);
    if (c.contentType) headers.emplace_back("Content-Type", c.contentType);
    EXPECT_EQ(responseWith(headers, c.url).suggestedFilename(), c.expected)
        << (c.disposition ? c.disposition : "none") << " at " << c.url;
  }
}

}  // namespace
