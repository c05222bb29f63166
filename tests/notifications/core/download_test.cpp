/*
 * Tests the download path that attachments use. downloadMediaSynchronously fetches a web address
 * into the caches directory, first into a file under a fresh UUID and then renamed with the
 * extension of the server's suggested filename. Failures return nothing and log a ChimelyCore
 * line. Around it, the tests cover the declared-length limit, getURLFromString's choice between
 * download and bundle lookup, attachment lists that drop failed entries, extension parsing, and
 * ChimelyCoreDownloadDelegate's file setup and first-end-event rule.
 */
#include "notifications/core/download.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "notifications/core/attachments.h"
#include "notifications/core/media.h"
#include "platform/foundation/url_error.h"
#include "tests/notifications/core/media_fixture.h"

namespace {

using calm::test::HttpRoute;
using calm::test::isUuidString;
using calm::test::jpegBody;
using calm::test::mediaRoute;
using calm::test::stalledRoute;
using platform::Value;

// Shared prefix of download failure lines; tests append the address and the error description.
constexpr const char* kDownloadFailed = "ChimelyCore: Failed to download attachement with URL ";

class AttachmentDownload : public calm::test::MediaTest {
 protected:
  // The only file in the caches directory, split into name and extension.
  std::pair<std::string, std::string> onlyCachedFile() {
    // EXPECT_EQ records a failure but lets the helper go on, so the size check after it returns an
    // empty pair instead.
    const std::vector<std::string> files = cachedFiles();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    const std::string& name = files.front();
    // Splitting at the first dot means a name like a.tar.gz would give stem a and extension
    // .tar.gz.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
  }
};

// The URL's last component equals stem plus extension, so the saved name is a UUID followed by the
// extension of photo.jpg, and the body arrives byte for byte.
TEST_F(AttachmentDownload, SavesBodyUnderNewUuidWithSuggestedExtension) {
  const std::string body = jpegBody(1000);
  server.setRoute("/media/photo.jpg", mediaRoute(body));

  const std::optional<platform::Url> url =
      ChimelyCoreUtil::downloadMediaSynchronously(server.url("/media/photo.jpg"));

  ASSERT_TRUE(url);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->filePath().parent_path(), caches());
  const auto [stem, extension] = onlyCachedFile();
  EXPECT_TRUE(isUuidString(stem)) << stem;
  EXPECT_EQ(extension, ".jpg");
  EXPECT_EQ(url->lastPathComponent(), stem + extension);
  EXPECT_EQ(contentsOf(url->filePath()), body);
  EXPECT_EQ(logs.countContaining("ChimelyCore:"), 0u);
}

// Two downloads of one address get two distinct UUID files.
TEST_F(AttachmentDownload, EachDownloadTakesANewFile) {
  server.setRoute("/photo.jpg", mediaRoute(jpegBody(10)));
  const auto first = ChimelyCoreUtil::downloadMediaSynchronously(server.url("/photo.jpg"));
  const auto second = ChimelyCoreUtil::downloadMediaSynchronously(server.url("/photo.jpg"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->filePath(), second->filePath());
  EXPECT_EQ(cachedFiles().size(), 2u);
}

// The limit is inclusive: a declared length equal to it downloads, while one byte more is refused
// in the next test.
TEST_F(AttachmentDownload, DeclaredLengthOfExactlyTheLimitIsDownloaded) {
  const std::string body(ChimelyCoreDownloadDelegate::kMaximumExpectedContentLength, 'x');
  server.setRoute("/limit.mp4", mediaRoute(body));

  const auto url = ChimelyCoreUtil::downloadMediaSynchronously(server.url("/limit.mp4"));

  ASSERT_TRUE(url);
  EXPECT_EQ(platform::FileManager::defaultManager().fileSize(url->filePath()), body.size());
}

// A declared length of the limit plus one makes the download return nothing and log one failure
// line with the NSURLErrorDomain error code.
TEST_F(AttachmentDownload, DeclaredLengthOverTheLimitCancelsBeforeTheBody) {
  const std::string address = server.url("/huge.mp4");
  server.setRoute("/huge.mp4",
                  stalledRoute(ChimelyCoreDownloadDelegate::kMaximumExpectedContentLength + 1));

  EXPECT_FALSE(ChimelyCoreUtil::downloadMediaSynchronously(address));

  EXPECT_EQ(logs.countContaining(std::string(kDownloadFailed) + address +
                                 ": Error Domain=NSURLErrorDomain Code=-999"),
            1u);
  // After a download error the file stays under its first name, empty.
  const auto [stem, extension] = onlyCachedFile();
  EXPECT_TRUE(isUuidString(stem));
  EXPECT_EQ(extension, "");
  EXPECT_EQ(platform::FileManager::defaultManager().fileSize(caches() / stem), 0u);
}

// Chunked framing declares no length, so a body one byte over the limit is still saved in full;
// the limit applies only to the declared length.
TEST_F(AttachmentDownload, UndeclaredLengthIsDownloadedWhateverItsSize) {
  HttpRoute route =
      mediaRoute(std::string(ChimelyCoreDownloadDelegate::kMaximumExpectedContentLength + 1, 'y'));
  route.framing = HttpRoute::Framing::Chunked;
  server.setRoute("/stream.mp4", route);

  const auto url = ChimelyCoreUtil::downloadMediaSynchronously(server.url("/stream.mp4"));

  ASSERT_TRUE(url);
  EXPECT_EQ(platform::FileManager::defaultManager().fileSize(url->filePath()), route.body.size());
}

// A suggested name with no extension fails the download, logs that suggested name, and removes the
// file, leaving the caches empty.
TEST_F(AttachmentDownload, SuggestedNameWithoutExtensionRemovesTheFile) {
  const std::string address = server.url("/README");
  server.setRoute("/README", mediaRoute("hello"));

  EXPECT_FALSE(ChimelyCoreUtil::downloadMediaSynchronously(address));

  EXPECT_TRUE(
      logs.contains("ChimelyCore: Failed to determine file extension for attachment with URL " +
                    address + " and suggested filename README"));
  EXPECT_TRUE(cachedFiles().empty());
}

TEST_F(AttachmentDownload, SuggestedNameCarryingAPathStaysInTheCaches) {
  HttpRoute route = mediaRoute(jpegBody(100));
  // The Content-Disposition name climbs out of the caches; only its last component's extension is
  // used, so the file stays in the caches as a .jpg and nothing appears at escape.jpg.
  route.contentDisposition = "attachment; filename=\"../../escape.jpg\"";
  server.setRoute("/download", route);

  const auto url = ChimelyCoreUtil::downloadMediaSynchronously(server.url("/download"));

  ASSERT_TRUE(url);
  EXPECT_EQ(url->filePath().parent_path(), caches());
  EXPECT_EQ(onlyCachedFile().second, ".jpg");
  EXPECT_FALSE(std::filesystem::exists(device.path("escape.jpg")));
}

TEST_F(AttachmentDownload, NetworkFailureIsLoggedWithTheError) {
  const std::string address = server.url("/gone.jpg");
  // Stopping the server before the request makes the connection fail, and that failure is logged
  // once with its NSURLErrorDomain error.
  server.stop();

  EXPECT_FALSE(ChimelyCoreUtil::downloadMediaSynchronously(address));
  EXPECT_EQ(logs.countContaining(std::string(kDownloadFailed) + address +
                                 ": Error Domain=NSURLErrorDomain"),
            1u);
}

// An http string with a space does not parse as a URL; getURLFromString returns none and logs it
// as a download failure, creating no file.
TEST_F(AttachmentDownload, WebAddressThatDoesNotParseIsADownloadFailure) {
  EXPECT_FALSE(ChimelyCoreUtil::getURLFromString(Value("http://bad host/x.jpg")));
  EXPECT_EQ(logs.countContaining(std::string(kDownloadFailed) +
                                 "http://bad host/x.jpg: Error Domain=NSURLErrorDomain Code=-1000"),
            1u);
  EXPECT_TRUE(cachedFiles().empty());
}

TEST_F(AttachmentDownload, UpperCaseSchemeIsABundleNameNotADownload) {
  server.setRoute("/photo.jpg", mediaRoute(jpegBody(10)));
  std::string address = server.url("/photo.jpg");
  // Replacing the first four characters turns http into HTTP. The scheme check is case-sensitive,
  // so the string is looked up as a bundle name, is not found, and no request is made.
  address.replace(0, 4, "HTTP");

  EXPECT_FALSE(ChimelyCoreUtil::getURLFromString(Value(address)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cachedFiles().empty());
}

// A failed entry is dropped and the others keep their order, so a and c remain.
TEST_F(AttachmentDownload, ListOfThreeWhoseSecondFailsKeepsFirstAndThird) {
  server.setRoute("/one.jpg", mediaRoute(jpegBody(50)));
  server.setRoute("/two.jpg",
                  stalledRoute(ChimelyCoreDownloadDelegate::kMaximumExpectedContentLength + 1));
  server.setRoute("/three.jpg", mediaRoute(jpegBody(60)));
  const Value list = Value::list({Value::dict({{"id", "a"}, {"url", server.url("/one.jpg")}}),
                                  Value::dict({{"id", "b"}, {"url", server.url("/two.jpg")}}),
                                  Value::dict({{"id", "c"}, {"url", server.url("/three.jpg")}})});

  const auto attachments = ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(list);

  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0]->identifier(), "a");
  EXPECT_EQ(attachments[1]->identifier(), "c");
  // The failed download is logged twice: by the download and as unresolved.
  EXPECT_EQ(logs.countContaining(kDownloadFailed), 1u);
  EXPECT_TRUE(logs.contains("ChimelyCore: Unable to resolve url for attachment: " +
                            list.at(1).description()));
}

// The extension comes from the last path component after trailing slashes, with case kept:
// a.tar.gz gives .gz and ../../x.jpg gives .jpg, while dotfiles, a trailing dot, no dot, empty,
// nil and x.jpg/.. give none.
TEST(AttachmentFileExtension, ComesFromTheLastComponentOnly) {
  const struct {
    std::optional<std::string> name;
    std::optional<std::string> expected;
  } cases[] = {
      {"photo.jpg", ".jpg"},      {"a.tar.gz", ".gz"},          {"B.JPG", ".JPG"},
      {"README", std::nullopt},   {std::nullopt, std::nullopt}, {"", std::nullopt},
      {".profile", std::nullopt}, {"name.", std::nullopt},      {"../../x.jpg", ".jpg"},
      {"/etc/x.png", ".png"},     {"dir.d/name", std::nullopt}, {"x.jpg/..", std::nullopt},
      {"photo.jpg/", ".jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChimelyCoreNSURLSession::fileExtensionFromSuggestedFilename(c.name), c.expected)
        << c.name.value_or("(nil)");
  }
}

class DownloadDelegate : public calm::test::MediaTest {
 protected:
  // Each delegate test's target file in the caches.
  std::filesystem::path filePath() { return caches() / "item"; }
};

// Constructing the delegate replaces a symlink at its path with a new empty file and leaves the
// link's target untouched; it is not done until an end event arrives.
TEST_F(DownloadDelegate, StartsAnEmptyFileInPlaceOfAnOldOne) {
  const std::filesystem::path target = device.writeFile("elsewhere", "keep me");
  std::filesystem::create_symlink(target, filePath());

  ChimelyCoreDownloadDelegate delegate(filePath());

  EXPECT_FALSE(std::filesystem::is_symlink(filePath()));
  EXPECT_EQ(platform::FileManager::defaultManager().fileSize(filePath()), 0u);
  EXPECT_EQ(device.readFile("elsewhere"), "keep me");
  EXPECT_FALSE(delegate.isDone());
}

// Whichever end event arrives first marks the delegate done and fixes its error; later ones change
// nothing.
TEST_F(DownloadDelegate, OnlyTheFirstEndEventCounts) {
  auto session = platform::URLSession::sessionWithConfiguration({});
  auto task = session->dataTaskWithURL(*platform::Url::fromString(server.url("/x")));
  const platform::ErrorPtr failure = platform::makeURLError(platform::url_error::kTimedOut, "x");

  // A completed task's error survives the invalidation that follows it...
  ChimelyCoreDownloadDelegate failed(filePath());
  failed.didCompleteWithError(*session, *task, failure);
  failed.didBecomeInvalidWithError(*session, nullptr);
  EXPECT_TRUE(failed.isDone());
  EXPECT_EQ(failed.error(), failure);

  // ...and an invalidation that comes first is not replaced by a late error.
  ChimelyCoreDownloadDelegate invalidated(caches() / "other");
  invalidated.didBecomeInvalidWithError(*session, nullptr);
  invalidated.didCompleteWithError(*session, *task, failure);
  EXPECT_TRUE(invalidated.isDone());
  EXPECT_EQ(invalidated.error(), nullptr);
  // Once the delegate is done, a zero-length wait returns true at once.
  EXPECT_TRUE(invalidated.waitUntilDone(std::chrono::milliseconds(0)));
}

// When the target file cannot be created, here because its directory is missing, the download
// returns no name and a file-domain error instead of a URL error.
TEST_F(DownloadDelegate, FileThatCannotBeCreatedFailsTheDownload) {
  server.setRoute("/photo.jpg", mediaRoute(jpegBody(10)));
  platform::ErrorPtr error;

  const auto name = ChimelyCoreNSURLSession::downloadItemAtURL(
      *platform::Url::fromString(server.url("/photo.jpg")), caches() / "missing-dir" / "item",
      &error);

  EXPECT_FALSE(name);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), platform::file_error::kDomain);
}

}  // namespace
