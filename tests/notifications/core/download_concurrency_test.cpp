#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "notifications/core/download.h"
#include "notifications/core/media.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "tests/notifications/core/media_fixture.h"

namespace {

// Downloads started together from the global queue, as content builds for
// several notifications do: each keeps its own delegate, session and file,
// and each caller sees the end that its own session's queue wrote.
class ConcurrentDownloads : public calm::test::MediaTest {};

TEST_F(ConcurrentDownloads, EachCallerGetsItsOwnFile) {
  constexpr std::size_t kCount = 6;
  std::array<std::string, kCount> bodies;
  std::array<std::optional<platform::Url>, kCount> results;
  for (std::size_t i = 0; i < kCount; ++i) {
    bodies[i] = calm::test::jpegBody(1000 + i * 4099);
    calm::test::HttpRoute route = calm::test::mediaRoute(bodies[i]);
    route.pieceSize = 1024;
    route.pieceDelay = std::chrono::milliseconds(1);
    server.setRoute("/photo" + std::to_string(i) + ".jpg", route);
  }

  platform::dispatch::Group group;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string address = server.url("/photo" + std::to_string(i) + ".jpg");
    platform::dispatch::async(group, platform::dispatch::globalQueue(), [&results, i, address] {
      results[i] = ChimelyCoreUtil::downloadMediaSynchronously(address);
    });
  }
  ASSERT_TRUE(group.wait(std::chrono::seconds(60)));

  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(contentsOf(results[i]->filePath()), bodies[i]) << i;
  }
  EXPECT_EQ(cachedFiles().size(), kCount);
}

// The waiting thread reads what the delegate queue wrote at the end: the
// error of a refused response and the response itself.
TEST_F(ConcurrentDownloads, RefusedResponseIsSeenByTheWaitingThread) {
  server.setRoute("/huge.mp4", calm::test::stalledRoute(
                                   ChimelyCoreDownloadDelegate::kMaximumExpectedContentLength + 1));
  platform::ErrorPtr error;
  std::optional<std::string> name;
  platform::dispatch::Group group;
  platform::dispatch::async(group, platform::dispatch::globalQueue(), [&] {
    name = ChimelyCoreNSURLSession::downloadItemAtURL(
        *platform::Url::fromString(server.url("/huge.mp4")), caches() / "item", &error);
  });
  ASSERT_TRUE(group.wait(std::chrono::seconds(30)));
  EXPECT_FALSE(name);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -999);
}

}  // namespace
