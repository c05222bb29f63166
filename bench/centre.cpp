// What a rolling create costs the disk: the fsyncs of one create of a trigger
// with 32 occurrences (the records' write and the centre's), and how long a
// create takes to settle when the notification is large (a 1 MB body, 4,000
// data keys), with the size of the centre's state file it leaves; and what a
// launch pays to read that state back, every entry decoded and checked.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "notifications/core/rolling_operations.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;

constexpr double kStart = 1767225600.0;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kStartMs = 1767225600000;

struct Phone {
  Phone() {
    platform::environment::setTimeZone("UTC");
    platform::environment::setClock(clock);
    center = platform::UNUserNotificationCenter::currentNotificationCenter();
  }
  ~Phone() {
    center.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }
  double stateFileMegabytes() const {
    std::error_code ec;
    const auto size =
        std::filesystem::file_size(platform::UNUserNotificationCenter::stateFile(dir.root()), ec);
    return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
  }
  calm::test::TempDevice dir;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
  std::shared_ptr<platform::UNUserNotificationCenter> center;
};

// Hourly from an hour on: a lone trigger takes 32 pending places.
const Value kHourly =
    Value::dict({{"type", 0}, {"timestamp", kStartMs + 3600000}, {"repeatFrequency", 0}});

// Creates (or re-creates, which replaces every occurrence) and waits for the
// completion, pumping the main queue that adds the requests.
bool create(const Phone& phone, const Value& notification) {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  ChimelyCore::createRollingTriggerNotification(notification, kHourly, notification, phone.center,
                                                [&](platform::ErrorPtr error) {
                                                  failed = error != nullptr;
                                                  done = true;
                                                });
  while (!done) platform::dispatch::RunLoop::main().runOnce(std::chrono::milliseconds(50));
  return !failed;
}

void BM_SyncsPerRollingCreateOf32(benchmark::State& state) {
  Phone phone;
  const Value notification =
      Value::dict({{"id", "breathe"}, {"title", "Breathe"}, {"body", "Three slow breaths."}});
  std::uint64_t syncs = 0;
  for (auto _ : state) {
    // A re-create at the same moment would store the same record, which
    // costs the records nothing; a second later it is a new record.
    phone.clock->advance(1.0);
    const std::uint64_t before = platform::durableSyncCount();
    if (!create(phone, notification)) state.SkipWithError("the create failed");
    syncs += platform::durableSyncCount() - before;
  }
  state.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SyncsPerRollingCreateOf32)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RollingCreateWithA1MBBody(benchmark::State& state) {
  Phone phone;
  const Value notification = Value::dict(
      {{"id", "long"}, {"title", "Read this"}, {"body", std::string(1024 * 1024, 'x')}});
  for (auto _ : state) {
    if (!create(phone, notification)) state.SkipWithError("the create failed");
  }
  state.counters["state_MB"] = phone.stateFileMegabytes();
}
BENCHMARK(BM_RollingCreateWithA1MBBody)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RollingCreateWith4000DataKeys(benchmark::State& state) {
  Phone phone;
  Value data = Value::dict();
  for (int i = 0; i < 4000; ++i) data.set("key-" + std::to_string(i), "value " + std::to_string(i));
  const Value notification =
      Value::dict({{"id", "keys"}, {"title", "Many keys"}, {"body", "."}, {"data", data}});
  for (auto _ : state) {
    if (!create(phone, notification)) state.SkipWithError("the create failed");
  }
  state.counters["state_MB"] = phone.stateFileMegabytes();
}
BENCHMARK(BM_RollingCreateWith4000DataKeys)->Unit(benchmark::kMillisecond)->Iterations(1);

// A centre made over the file that 32 occurrences with 4,000 data keys each
// leave: what each launch, and each `sim` command, reads first.
void BM_ReadStateOf32With4000DataKeys(benchmark::State& state) {
  Phone phone;
  Value data = Value::dict();
  for (int i = 0; i < 4000; ++i) data.set("key-" + std::to_string(i), "value " + std::to_string(i));
  const Value notification =
      Value::dict({{"id", "keys"}, {"title", "Many keys"}, {"body", "."}, {"data", data}});
  if (!create(phone, notification)) state.SkipWithError("the create failed");
  for (auto _ : state) {
    auto reader = std::make_shared<platform::UNUserNotificationCenter>(
        phone.dir.root(), platform::UNUserNotificationCenter::Access::ReadOnly);
    benchmark::DoNotOptimize(reader);
  }
  state.counters["state_MB"] = phone.stateFileMegabytes();
}
BENCHMARK(BM_ReadStateOf32With4000DataKeys)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
