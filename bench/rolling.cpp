// What the rolling scheduler adds on top of the notification centre: a full
// rebalance (one trigger at 32 occurrences, seven triggers, sixty triggers at
// one each) and a top-up that finds the window full, beside adding the same
// number of requests straight to the centre, and the catch-up walk of a daily
// trigger that started ten years ago beside the raw calendar steps it takes.
#include <benchmark/benchmark.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cfloat>
#include <memory>
#include <string>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_operations.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/calendar.h"
#include "platform/foundation/environment.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;

constexpr double kStart = 1767225600.0;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kStartMs = 1767225600000;

struct Device {
  Device() {
    platform::environment::setTimeZone("UTC");
    platform::environment::setClock(std::make_shared<platform::ManualClock>(kStart));
    center = platform::UNUserNotificationCenter::currentNotificationCenter();
  }
  ~Device() {
    center.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }
  void waitForCentre() {
    platform::dispatch::Semaphore done(0);
    center->getPendingNotificationRequests([done](auto) { done.signal(); });
    done.wait();
  }
  calm::test::TempDevice dir;
  std::shared_ptr<platform::UNUserNotificationCenter> center;
};

Value dailyTrigger(std::int64_t firstMs) {
  return Value::dict({{"type", 0}, {"timestamp", firstMs}, {"repeatFrequency", 1}});
}

void storeTriggers(int count) {
  Value records;
  for (int i = 0; i < count; ++i) {
    const std::string id = "reminder-" + std::to_string(100 + i);
    records.set(id, Value::dict({{"publicId", id},
                                 {"notification", Value::dict({{"id", id}, {"title", "Breathe"}})},
                                 {"trigger", dailyTrigger(kStartMs + 3600000)},
                                 {"scheduledIds", Value::list()},
                                 {"createdAtMs", kStartMs}}));
  }
  ChimelyCoreUtil::setRollingTimestampTriggers(records);
}

// Runs a top-up to its completion, pumping the main queue that adds requests.
void topUp() {
  std::atomic<bool> done{false};
  ChimelyCore::topUpRollingTimestampTriggersWithCompletion([&](platform::ErrorPtr) { done = true; });
  while (!done) platform::dispatch::RunLoop::main().runOnce(std::chrono::milliseconds(50));
}

void BM_RebalanceFullBudget(benchmark::State& state) {
  Device device;
  const int triggers = static_cast<int>(state.range(0));
  storeTriggers(triggers);
  for (auto _ : state) {
    state.PauseTiming();
    device.center->removeAllPendingNotificationRequests();
    device.waitForCentre();
    state.ResumeTiming();
    topUp();
  }
  state.counters["requests"] = triggers == 1 ? 32 : 60;
}
BENCHMARK(BM_RebalanceFullBudget)->Arg(1)->Arg(7)->Arg(60)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The top-up of every activation once the window is full: each planned
// occurrence is already pending, and its trigger is checked against the one
// planned for it before it is kept.
void BM_TopUpWithTheWindowFull(benchmark::State& state) {
  Device device;
  const int triggers = static_cast<int>(state.range(0));
  storeTriggers(triggers);
  topUp();
  for (auto _ : state) topUp();
  state.counters["requests"] = triggers == 1 ? 32 : 60;
}
BENCHMARK(BM_TopUpWithTheWindowFull)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The same number of one-shot requests added straight to the centre.
void BM_AddStraightToCentre(benchmark::State& state) {
  Device device;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    device.center->removeAllPendingNotificationRequests();
    device.waitForCentre();
    state.ResumeTiming();
    platform::dispatch::Semaphore done(0);
    for (int i = 0; i < count; ++i) {
      auto content = std::make_shared<platform::UNMutableNotificationContent>();
      content->setTitle("Breathe");
      device.center->addNotificationRequest(
          platform::UNNotificationRequest::requestWithIdentifier(
              "plain-" + std::to_string(i), content,
              platform::UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(3600.0 + i,
                                                                                   false)),
          [done](platform::ErrorPtr) { done.signal(); });
    }
    for (int i = 0; i < count; ++i) done.wait();
  }
}
BENCHMARK(BM_AddStraightToCentre)->Arg(32)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

// A daily trigger whose first timestamp lies ten years back: one calendar
// step per elapsed day before the first future occurrence.
void BM_CatchUpWalkTenYears(benchmark::State& state) {
  platform::environment::setTimeZone("America/New_York");
  const Value trigger = dailyTrigger(kStartMs - 3652LL * 86400000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ChimelyCoreUtil::rollingTimestampOccurrencesFromTrigger(
        trigger, Value(kStartMs), state.range(0)));
  }
}
BENCHMARK(BM_CatchUpWalkTenYears)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

// The baselines of the walk above: the same calendar steps alone, 3,653 to
// pass the ten years (the tenth anniversary is now, not later) and one more
// per further occurrence. First ICU's own arithmetic, one calendar adding a
// day at a time (the least any step can cost), then the platform calendar's
// steps that the walk takes. The walk's cost over these is the model's own.
std::int64_t catchUpSteps(const benchmark::State& state) { return 3653 + state.range(0) - 1; }
constexpr double kTenYearsBackMs = static_cast<double>(kStartMs - 3652LL * 86400000);

void BM_RawIcuStepsTenYears(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("America/New_York"));
  icu::GregorianCalendar calendar(*zone, icu::Locale::getUS(), status);
  calendar.setGregorianChange(-DBL_MAX, status);
  const std::int64_t steps = catchUpSteps(state);
  for (auto _ : state) {
    calendar.setTime(kTenYearsBackMs, status);
    UDate date = 0;
    for (std::int64_t i = 0; i < steps; ++i) {
      calendar.add(UCAL_DATE, 1, status);
      date = calendar.getTime(status);
    }
    benchmark::DoNotOptimize(date);
  }
  if (U_FAILURE(status)) state.SkipWithError("ICU failed");
}
BENCHMARK(BM_RawIcuStepsTenYears)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_CalendarStepsTenYears(benchmark::State& state) {
  platform::environment::setTimeZone("America/New_York");
  const platform::Calendar calendar = platform::Calendar::current();
  const std::int64_t steps = catchUpSteps(state);
  for (auto _ : state) {
    double date = kTenYearsBackMs / 1000.0;
    for (std::int64_t i = 0; i < steps; ++i) {
      date = *calendar.dateByAddingUnit(platform::Calendar::Unit::Day, 1, date);
    }
    benchmark::DoNotOptimize(date);
  }
}
BENCHMARK(BM_CalendarStepsTenYears)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
