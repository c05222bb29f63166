/*
 * Exercises the attachment path of the notification service extension helper. It checks how a file
 * extension is chosen from a download response, where the downloaded file ends up, which URL in
 * the options is fetched, and how each failure leaves the rebuilt content without an attachment.
 * Each fixture test serves a body from the loopback server and calls populateNotificationContent
 * with an incoming content whose chimely_options name an image or ios.attachments. It then waits
 * on a HandedBack handler and reads the captured log lines to see which failure was reported. The
 * last test drives a request context directly to show that a download finishing after delivery
 * changes nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "notifications/extension/extension_helper.h"
#include "notifications/extension/extension_request_context.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/url_response.h"
#include "tests/notifications/extension/extension_fixture.h"

namespace calm::test {
namespace {

using platform::Value;

// Options with title "Pic" and subtitle "Sub": tests compare the handed-back title with "Pic" to
// show the options, not the push title "Push title", were applied.
Value withImage(const std::string& url) {
  return Value::dict({{"title", "Pic"}, {"subtitle", "Sub"}, {"image", url}});
}

// Keeps the image key beside ios.attachments, so a test can tell from the server's request log
// which of the two the helper chose to download.
Value withAttachments(Value attachments, const std::string& image) {
  Value options = withImage(image);
  options.set("ios", Value::dict({{"attachments", std::move(attachments)}}));
  return options;
}

TEST(ExtensionFileExtension, FromTheSuggestedNameElseFromAnImageMimeType) {
  struct Case {
    const char* url;
    const char* mimeType;
    const char* expected;
  };
  // The suggested name's extension wins and keeps its case (".JPG" even with image/png). Otherwise
  // only a single image/ subtype is used, and "svg+xml" shows '+' is accepted. Non-image, empty or
  // multi-component types give "".
  const Case cases[] = {
      {"http://h/photo.JPG", "image/png", ".JPG"},
      {"http://h/photo", "image/png", ".png"},
      {"http://h/photo", "image/svg+xml", ".svg+xml"},
      {"http://h/photo", "text/plain", ""},
      {"http://h/photo", "", ""},
      // The server names the type: anything but one component of safe
      // characters would put the file somewhere else.
      {"http://h/photo", "image/../../x", ""},
      {"http://h/photo", "image/png/../../x", ""},
      {"http://h/photo", "image/", ""},
      {"http://h/photo", "image/p ng", ""},
      {"http://h/photo", "text/image/png", ""},
  };
  const auto helper = ChimelyCoreExtensionHelper::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + std::string(" ") + c.mimeType);
    // The response pairs the URL with the MIME type and an expected length of 1. Only the first
    // case has a suggested name with an extension.
    auto response =
        std::make_shared<platform::URLResponse>(*platform::Url::fromString(c.url), c.mimeType, 1);
    EXPECT_EQ(helper->fileExtensionForResponse(response), c.expected);
  }
  // A null response yields an empty extension rather than failing.
  EXPECT_EQ(helper->fileExtensionForResponse(nullptr), "");
  // instance() returns the same shared helper on every call.
  EXPECT_EQ(ChimelyCoreExtensionHelper::instance(), helper);
}

TEST_F(ExtensionTest, TheDownloadKeepsTheTemporaryPathPlusTheExtension) {
  struct Case {
    const char* path;
    const char* contentType;
    const char* disposition;
    const char* suffix;
  };
  // "/named" takes its extension from the Content-Disposition filename despite an octet-stream
  // type. "/typed" has no filename and uses image/png. "/spaced" rejects "p ng" and falls back to
  // the type.
  const Case cases[] = {
      {"/named", "application/octet-stream", "attachment; filename=\"shot.png\"", ".tmp.png"},
      {"/typed", "image/png", nullptr, ".tmp.png"},
      // An unsafe suggested extension counts as none.
      {"/spaced", "image/png", "attachment; filename=\"shot.p ng\"", ".tmp.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRoute route = HttpRoute::withBody(pngBody(), c.contentType);
    // The header is only set when the case gives one, so "/typed" carries no filename hint.
    if (c.disposition) route.contentDisposition = c.disposition;
    server.setRoute(c.path, route);
    HandedBack back;
    ChimelyExtensionHelper::populateNotificationContent(incoming(withImage(server.url(c.path))),
                                                        back.handler());
    const auto content = back.wait();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->attachments().size(), 1u);
    const auto path = content->attachments()[0]->url().filePath();
    // The file stays in the temporary directory under its download name, with the extension
    // appended after ".tmp", e.g. a name starting "CFNetworkDownload_" and ending ".tmp.png".
    EXPECT_EQ(path.parent_path(), platform::FileManager::defaultManager().temporaryDirectory());
    EXPECT_TRUE(path.filename().string().starts_with("CFNetworkDownload_"));
    EXPECT_TRUE(path.string().ends_with(c.suffix)) << path;
    // The attachment points at this file, so it must still exist after the hand-back.
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(path));
    EXPECT_EQ(content->title(), "Pic");
  }
}

// text/plain with no filename gives an empty extension. The move to a local location then fails
// and is logged once, and the content still gets the options' title.
TEST_F(ExtensionTest, WithoutAnyExtensionTheMoveFailsAndNoAttachmentIsMade) {
  server.setRoute("/plain", HttpRoute::withBody(pngBody(), "text/plain"));
  ChimelyExtensionHelper::populateNotificationContent(incoming(withImage(server.url("/plain"))),
                                                      handedBack.handler());
  const auto content = handedBack.wait();
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->attachments().empty());
  EXPECT_EQ(content->title(), "Pic");
  EXPECT_EQ(logs.countContaining(
                "ChimelyCoreExtensionHelper: Failed to move the image file to local location: "),
            1u);
}

TEST_F(ExtensionTest, ATypeNamingAnotherPlaceLeavesTheFileInTheTemporaryDirectory) {
  // This type has more than one component after "image/", so no extension is taken from it.
  server.setRoute("/sly", HttpRoute::withBody(pngBody(), "image/x/../../../escaped.png"));
  const auto temporary = platform::FileManager::defaultManager().temporaryDirectory();
  ChimelyExtensionHelper::populateNotificationContent(incoming(withImage(server.url("/sly"))),
                                                      handedBack.handler());
  const auto content = handedBack.wait();
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->attachments().empty());
  // Checks both the temporary directory and its parent, because "../" components in an extension
  // would climb out of the temporary directory.
  for (const auto& directory : {temporary, temporary.parent_path()}) {
    EXPECT_FALSE(std::filesystem::exists(directory / "escaped.png")) << directory;
  }
}

TEST_F(ExtensionTest, OnlyTheFirstAttachmentElseTheImageIsDownloaded) {
  server.setRoute("/first.png", HttpRoute::withBody(pngBody(), "image/png"));
  server.setRoute("/second.png", HttpRoute::withBody(pngBody(), "image/png"));
  server.setRoute("/image.png", HttpRoute::withBody(pngBody(), "image/png"));
  const std::string image = server.url("/image.png");
  struct Case {
    const char* name;
    Value options;
    const char* requested;
    const char* identifier;
  };
  // With three elements, only the first is downloaded and its "id" becomes the attachment
  // identifier; the two "/second.png" entries are never requested. An empty array and a dictionary
  // both fall back to the image key.
  const Case cases[] = {
      {"three elements",
       withAttachments(Value::list({Value::dict({{"id", "one"}, {"url", server.url("/first.png")}}),
                                    Value::dict({{"url", server.url("/second.png")}}),
                                    Value::dict({{"url", server.url("/second.png")}})}),
                       image),
       "/first.png", "one"},
      {"empty array", withAttachments(Value::list(), image), "/image.png", nullptr},
      {"a dictionary, not an array",
       withAttachments(Value::dict({{"url", server.url("/first.png")}}), image), "/image.png",
       nullptr},
  };
  // Running total of server requests, so each case must add exactly one. After the first case the
  // log holds 1, and the second case then expects 2 with target "/image.png".
  std::size_t requestsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandedBack back;
    ChimelyExtensionHelper::populateNotificationContent(incoming(c.options), back.handler());
    const auto content = back.wait();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->attachments().size(), 1u);
    if (c.identifier) {
      EXPECT_EQ(content->attachments()[0]->identifier(), c.identifier);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    EXPECT_EQ(requests.back().target, c.requested);
    requestsBefore = requests.size();
  }
}

TEST_F(ExtensionTest, AShortOrNullImageIsIgnoredWithoutADownload) {
  // A one-character string, null and a number are all passed over without contacting the server.
  for (const Value& image : {Value("x"), Value::null(), Value(7)}) {
    SCOPED_TRACE(image.description());
    HandedBack back;
    Value options = Value::dict({{"title", "T"}});
    options.set("image", image);
    ChimelyExtensionHelper::populateNotificationContent(incoming(options), back.handler());
    // count() is read before wait(), so the content must have been handed back synchronously
    // inside the call.
    ASSERT_EQ(back.count(), 1u) << "handed back before the call returns";
    EXPECT_TRUE(back.wait()->attachments().empty());
    EXPECT_EQ(back.wait()->title(), "T");
  }
  // Checked after all three cases: none of them reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ExtensionTest, AFailedDownloadStillHandsBackTheRebuiltContentOnce) {
  // With the server stopped the download fails. The content is still rebuilt, with title and
  // subtitle from the options and body "Push body" from the incoming content.
  server.stop();
  const std::string url = server.url("/gone.png");
  ChimelyExtensionHelper::populateNotificationContent(incoming(withImage(url)),
                                                      handedBack.handler());
  const auto content = handedBack.wait();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->title(), "Pic");
  EXPECT_EQ(content->subtitle(), "Sub");
  EXPECT_EQ(content->body(), "Push body");
  EXPECT_TRUE(content->attachments().empty());
  EXPECT_EQ(logs.countContaining("ChimelyCoreExtensionHelper: An exception occurred while "
                                 "attempting to download image with URL " +
                                 url + ": Error Domain="),
            1u);
  // Gives a second hand-back 50 ms to show up after the first; the count must stay at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handedBack.count(), 1u);
}

TEST_F(ExtensionTest, AnUnusableUrlIsCaughtBeforeTheDownload) {
  // "not a url" fails before any request is made, so the failure is logged and the content is
  // handed back before the call returns.
  ChimelyExtensionHelper::populateNotificationContent(incoming(withImage("not a url")),
                                                      handedBack.handler());
  ASSERT_EQ(handedBack.count(), 1u);
  EXPECT_TRUE(handedBack.wait()->attachments().empty());
  EXPECT_EQ(logs.countContaining("ChimelyCoreExtensionHelper: Failed to create attachment: "), 1u);
}

TEST_F(ExtensionTest, AnAttachmentTheSystemRefusesIsLoggedAndLeftOut) {
  // The URL's name gives ".txt", so the move succeeds and the failure comes from creating the
  // attachment for a text file. It is logged with the URL and left out.
  server.setRoute("/note.txt", HttpRoute::withBody("just text", "text/plain"));
  ChimelyExtensionHelper::populateNotificationContent(incoming(withImage(server.url("/note.txt"))),
                                                      handedBack.handler());
  const auto content = handedBack.wait();
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->attachments().empty());
  EXPECT_EQ(
      logs.countContaining("ChimelyCoreExtensionHelper: Failed to create attachment with URL: "),
      1u);
}

TEST_F(ExtensionTest, AnAttachmentArrivingAfterDeliveryChangesNothing) {
  // Serves the body in 4-byte pieces 100 ms apart, so the download is still running when delivery
  // happens.
  HttpRoute slow = HttpRoute::withBody(pngBody(), "image/png");
  slow.pieceSize = 4;
  slow.pieceDelay = std::chrono::milliseconds(100);
  server.setRoute("/slow.png", slow);
  auto content = incoming(Value());
  auto context = std::make_shared<ChimelyCoreExtensionRequestContext>(
      ChimelyCoreExtensionHelper::instance(), content, handedBack.handler());
  std::weak_ptr<ChimelyCoreExtensionRequestContext> alive = context;
  // Starts the download. deliverNotification then hands back the content without waiting for it.
  context->handleAttachmentsAndDeliverNotificaiton(withImage(server.url("/slow.png")));
  context->deliverNotification();
  // Drops the test's reference. The weak pointer then shows whether the download's completion
  // still holds the context.
  context.reset();
  ASSERT_EQ(handedBack.count(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms for up to 10 seconds until the completion has run and released the context.
  while (!alive.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(alive.expired()) << "the download's completion keeps the context until it has run";
  // Once the late completion has run, there is still exactly one hand-back, of the original
  // object, with no attachment added to it.
  EXPECT_EQ(handedBack.count(), 1u);
  EXPECT_EQ(handedBack.wait(), content);
  EXPECT_TRUE(content->attachments().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace calm::test
