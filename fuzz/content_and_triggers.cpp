// The content builder and both readings of a trigger over a value decoded
// from the bytes (JSON, with data and dates in their tagged forms, or the
// text itself).
//
// The value is the notification; its "trigger", or the value itself when it
// has none, is the trigger. Web media go to a loopback stub and file paths
// stay inside the device, so the builder's downloads and file reads are
// exercised without leaving the machine or reading its devices. Rolling
// occurrences come in order, after now, at most as many as asked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "fuzz/support.h"
#include "notifications/core/content_builder.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/system_triggers.h"
#include "tests/support/http_server.h"

using platform::Value;
namespace util = ChimelyCoreUtil;

namespace {

std::string pngBody() { return std::string("\x89PNG\r\n\x1A\n", 8) + "pixels"; }

// Points the attachments' web media at `server` and their file paths into the
// device; answers whether any web medium is left to download.
bool confineMedia(Value& notification, std::optional<calm::test::LoopbackHttpServer>& server) {
  Value ios = notification["ios"];
  if (!ios["attachments"].isArray()) return false;
  bool web = false;
  Value attachments = ios["attachments"];
  for (Value& attachment : attachments.mutableArray()) {
    const std::string& url = attachment["url"].string();
    if (url.starts_with("http://") || url.starts_with("https://")) {
      if (!server) {
        server.emplace();
        server->setRoute("/image", calm::test::HttpRoute::withBody(pngBody(), "image/png"));
        server->setRoute("/text", calm::test::HttpRoute::withBody("not media"));
      }
      attachment.set("url", server->url(url.size() % 2 ? "/image" : "/text"));
      web = true;
    } else if (url.starts_with("/")) {
      attachment.set("url", (calm::fuzz::deviceRoot() / url.substr(1)).string());
    }
  }
  ios.set("attachments", attachments);
  notification.set("ios", ios);
  return web;
}

void checkOccurrences(const Value& notification, const Value& trigger) {
  if (!util::isRollingTimestampTrigger(trigger)) return;
  calm::fuzz::check(util::rollingRepeatIntervalFromTrigger(trigger) >= 1, "a step of at least 1");
  const std::int64_t timestamp =
      util::rollingIntegerNumberFromObject(trigger["timestamp"], false, false).int64Value();
  // Now within a month after the first occurrence keeps the catch-up walk short.
  constexpr std::int64_t kMonthMs = 30LL * 24 * 3600 * 1000;
  for (const std::int64_t nowMs : {timestamp - 1, timestamp + timestamp % kMonthMs}) {
    if (nowMs < 0) continue;
    const std::int64_t maxCount = 1 + timestamp % 40;
    const Value occurrences =
        util::rollingTimestampOccurrencesFromTrigger(trigger, Value(nowMs), maxCount);
    calm::fuzz::check(
        occurrences.isArray() && occurrences.count() <= static_cast<std::size_t>(maxCount),
        "at most as many occurrences as asked");
    std::int64_t previous = nowMs;
    for (const Value& occurrence : occurrences.array()) {
      calm::fuzz::check(occurrence.isInteger() && occurrence.int64Value() > previous,
                        "occurrences increase, after now");
      previous = occurrence.int64Value();
      const Value identifier =
          util::rollingInternalNotificationIdForPublicId(notification["id"], occurrence);
      if (identifier) {
        calm::fuzz::check(
            util::rollingPartsFromInternalNotificationId(identifier)["occurrenceMs"] == occurrence,
            "an occurrence's identifier parses back");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calm::fuzz::deviceRoot();
  Value notification = calm::fuzz::valueFromBytes(calm::fuzz::text(data, size));
  const Value trigger = notification["trigger"] ? notification["trigger"] : notification;

  std::optional<calm::test::LoopbackHttpServer> server;
  const bool downloads = confineMedia(notification, server);
  auto content = ChimelyCore::buildNotificationContent(notification, trigger);
  calm::fuzz::check(content != nullptr, "the builder always gives content");
  if (notification.isDictionary()) {
    calm::fuzz::check(content->userInfo()[ChimelyCore::kNotificationUserInfoKey] == notification,
                      "the user info carries the notification");
  }
  (void)ChimelyCore::buildNotificationContent(notification);
  if (downloads) calm::fuzz::clearCachesAndTmp();

  (void)util::triggerFromDictionary(trigger);
  if (trigger.isDictionary()) {
    (void)util::timestampTriggerFromDictionary(trigger);
    (void)util::intervalTriggerFromDictionary(trigger);
  }
  checkOccurrences(notification, trigger);
  return 0;
}
