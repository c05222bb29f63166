// The service extension over a push payload's "chimely_options", with its one
// download answered by a loopback stub that the input drives.
//
// Input: one byte of flags, then "\n--\n"-separated parts: the options (JSON
// text), the response's Content-Type, its Content-Disposition and its body.
// Flags: bits 0-1 how the options come (0 the decoded value, or the text when
// it is not JSON; 1 a JSON string; 2 a number; 3 no options), bit 2 a request is
// given, bit 3 the incoming content has a title, bits 4-6 the status, bit 7
// chunked framing.
//
// The content is handed back exactly once; no file appears in the device
// outside its caches and temporary directories; an attachment handed back is
// a file there.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "fuzz/support.h"
#include "notifications/extension/extension_helper.h"
#include "platform/foundation/json.h"
#include "platform/usernotifications/notification_content.h"
#include "platform/usernotifications/notification_request.h"
#include "tests/support/http_server.h"

using platform::Value;

namespace {

class HandedBack {
 public:
  ChimelyCoreExtensionHelper::ContentHandler handler() {
    return [this](platform::UNNotificationContentPtr content) {
      std::lock_guard lock(mutex_);
      contents_.push_back(std::move(content));
      changed_.notify_all();
    };
  }
  // The one content handed back; aborts when none comes in time.
  platform::UNNotificationContentPtr wait() {
    std::unique_lock lock(mutex_);
    const bool came =
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !contents_.empty(); });
    calm::fuzz::check(came, "the content is handed back");
    return contents_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return contents_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::UNNotificationContentPtr> contents_;
};

std::string headerValue(std::string_view text) {
  std::string value(text);
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return value;
}

// Every address the extension may download points at the stub.
void confineDownloads(Value& options, const std::string& url) {
  if (!options.isDictionary()) return;
  if (options["image"].isString() && options["image"].string().size() >= 2) {
    options.set("image", url);
  }
  Value ios = options["ios"];
  if (ios["attachments"].isArray() && ios["attachments"].at(0)["url"].isString()) {
    Value attachments = ios["attachments"];
    attachments.mutableArray()[0].set("url", url);
    ios.set("attachments", attachments);
    options.set("ios", ios);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calm::fuzz::deviceRoot();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto parts = calm::fuzz::split(calm::fuzz::text(data + 1, size - 1), 4);

  calm::test::LoopbackHttpServer server;
  calm::test::HttpRoute route;
  static constexpr int kStatuses[] = {200, 200, 201, 204, 301, 404, 500, 200};
  route.status = kStatuses[(flags >> 4) & 7];
  route.contentType = headerValue(parts[1]);
  if (!parts[2].empty()) route.contentDisposition = headerValue(parts[2]);
  route.body = std::string(parts[3]);
  if (flags & 0x80) route.framing = calm::test::HttpRoute::Framing::Chunked;
  server.setRoute("/media", route);
  const std::string url = server.url("/media");

  Value userInfo = Value::dict({{"aps", Value::dict({{"mutable-content", 1}})}});
  Value options = platform::json::read(parts[0], nullptr, {.allowFragments = true});
  switch (flags & 3) {
    case 0: {
      Value value = options ? options : Value(std::string(parts[0]));
      confineDownloads(value, url);
      userInfo.set("chimely_options", value);
      break;
    }
    case 1:
      if (options.isDictionary()) {
        confineDownloads(options, url);
        userInfo.set("chimely_options", *platform::json::write(options));
      } else {
        userInfo.set("chimely_options", std::string(parts[0]));
      }
      break;
    case 2:
      userInfo.set("chimely_options", static_cast<std::int64_t>(parts[0].size()));
      break;
    default:
      break;
  }

  auto incoming = std::make_shared<platform::UNMutableNotificationContent>();
  if (flags & 8) incoming->setTitle("Push title");
  incoming->setBody("Push body");
  incoming->setUserInfo(userInfo);
  const auto request = (flags & 4) ? platform::UNNotificationRequest::requestWithIdentifier(
                                         "push-1", incoming, nullptr)
                                   : nullptr;

  const auto before = calm::fuzz::deviceFiles();
  HandedBack handedBack;
  if (request) {
    ChimelyExtensionHelper::populateNotificationContent(request, incoming, handedBack.handler());
  } else {
    ChimelyExtensionHelper::populateNotificationContent(incoming, handedBack.handler());
  }
  const auto content = handedBack.wait();
  calm::fuzz::check(content != nullptr, "a content, not nothing");
  // A late second call would come on the download's queue; the session is done
  // by now, so any second content has arrived too.
  server.stop();
  calm::fuzz::check(handedBack.count() == 1, "handed back exactly once");

  const std::set<std::string> existed(before.begin(), before.end());
  for (const std::string& file : calm::fuzz::deviceFiles()) {
    calm::fuzz::check(existed.count(file) || calm::fuzz::inCachesOrTmp(file),
                      "no file is written outside the caches and tmp directories");
  }
  for (const auto& attachment : content->attachments()) {
    const auto path = attachment->url().filePath().lexically_normal();
    const auto relative = path.lexically_relative(calm::fuzz::deviceRoot());
    calm::fuzz::check(!relative.empty() && *relative.begin() != ".." &&
                          calm::fuzz::inCachesOrTmp(relative.string()),
                      "an attachment is a file in the caches or tmp directory");
  }
  calm::fuzz::clearCachesAndTmp();
  return 0;
}
