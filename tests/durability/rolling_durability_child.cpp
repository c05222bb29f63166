// The process the durability test kills: on the device directory it is
// given, it creates, re-creates and cancels rolling triggers through the
// rolling scheduler, one at a time, until it is killed.
//
//   rolling_durability_child DEVICE SEED FIRST_VERSION
//
// Before each operation it writes one line to standard output, "create ID
// VERSION" or "cancel ID", and once the operation has completed "ok" (or
// "error" and why). The notification of version V has the title "vV".
//
// Threads: the main thread issues each operation and pumps the main queue
// until its completion.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "notifications/core/rolling_operations.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/user_notification_center.h"

namespace {

using platform::Value;

// 2026-01-01 00:00:00 UTC; every child sees the same moment.
constexpr double kStart = 1767225600.0;
constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr int kIds = 5;

void say(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) std::_Exit(3);
    written += static_cast<std::size_t>(n);
  }
}

// "ok", or "error" and the error's description.
std::string runUntilDone(const std::function<void(ChimelyCore::Completion)>& operation) {
  bool done = false;
  platform::ErrorPtr failure;
  operation([&](platform::ErrorPtr error) {
    failure = std::move(error);
    done = true;
  });
  while (!done) platform::dispatch::RunLoop::main().runOnce(std::chrono::milliseconds(5));
  return failure ? "error " + failure->localizedDescription() : "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  platform::environment::setDeviceRoot(argv[1]);
  platform::environment::setTimeZone("UTC");
  platform::environment::setClock(std::make_shared<platform::ManualClock>(kStart));
  std::mt19937 random(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  std::int64_t version = std::strtoll(argv[3], nullptr, 10);
  const auto center = platform::UNUserNotificationCenter::currentNotificationCenter();

  for (;;) {
    const std::string id = "d" + std::to_string(random() % kIds);
    if (random() % 3 != 0) {
      ++version;
      const Value notification =
          Value::dict({{"id", id}, {"title", "v" + std::to_string(version)}});
      Value detail = notification;
      detail.set("remote", false);
      const Value trigger =
          Value::dict({{"type", 0},
                       {"timestamp", static_cast<std::int64_t>(kStart * 1000) +
                                         static_cast<std::int64_t>(random() % 24 + 1) * kHourMs},
                       {"repeatFrequency", static_cast<int>(random() % 3)}});
      say("create " + id + " " + std::to_string(version));
      say(runUntilDone([&](ChimelyCore::Completion done) {
        ChimelyCore::createRollingTriggerNotification(notification, trigger, detail, center,
                                                      std::move(done));
      }));
    } else {
      say("cancel " + id);
      say(runUntilDone([&](ChimelyCore::Completion done) {
        ChimelyCore::cancelRollingNotification(Value(id), ChimelyCore::NotificationTypeTrigger,
                                               std::move(done));
      }));
    }
  }
}
