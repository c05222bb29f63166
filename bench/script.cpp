// What the script layer adds on top of the notification core:
// - a script call of createTriggerNotification to its settled promise, beside
//   the core operation alone (the same daily reminder re-created each time);
// - events per second from the core-event holder to a script listener;
// - the application's peak resident memory after a launch that creates seven
//   reminders (the app run in a child process; reported as a counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "notifications/core/show_schedule.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/device/device.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/log.h"
#include "platform/runtime/native_module.h"
#include "platform/runtime/script_runtime.h"
#include "platform/uikit/application.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace {

using platform::Value;
using platform::runtime::MethodKind;
using platform::runtime::ModuleBinding;

constexpr double kStart = 1767614400;  // 2026-01-05 12:00 UTC

// Tells the benchmark that the script has seen what it waited for.
std::atomic<long> gDone{0};

class BenchProbe final : public platform::runtime::NativeModule {
 public:
  std::shared_ptr<ModuleBinding> getTurboModule(
      const platform::runtime::ModuleBindingParams& params) override {
    return std::make_shared<ModuleBinding>(
        params, std::vector<ModuleBinding::Method>{
                    {"done", 0, MethodKind::Void,
                     [](const platform::Array&, auto, auto) {
                       gDone.fetch_add(1);
                       return Value();
                     }}});
  }
};

[[maybe_unused]] const bool kProbe = platform::runtime::ModuleRegistry::shared().registerModuleClass(
    "BenchProbe", [] { return std::make_shared<BenchProbe>(); });

void pumpUntil(long done) {
  while (gDone.load() < done) {
    platform::dispatch::RunLoop::main().runOnce(std::chrono::milliseconds(50));
  }
}

// One device for the whole program: the runtime's context lives as long as
// the process.
struct Phone {
  Phone() {
    device = platform::device::Device::open(dir.root());
    device->install(std::make_shared<platform::ManualClock>(kStart));
    device->setAuthorizationAnswer(platform::UNAuthorizationAnswer::Granted);
    platform::UIApplication::sharedApplication()->setApplicationState(
        platform::UIApplicationState::Active);
    auto& runtime = platform::runtime::ScriptRuntime::shared();
    runtime.evaluateScript(R"js(
      const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');
      const Probe = TurboModuleRegistry.getEnforcing('BenchProbe');
      const reminder = { id: 'bench', title: 'Sit', body: 'Ten quiet minutes.' };
      const daily = { type: 0, timestamp: Date.now() + 3600e3, repeatFrequency: 1 };
      globalThis.benchCreate = () => Chimely.createTriggerNotification(reminder, daily)
          .then(() => Probe.done());
      let seen = 0;
      globalThis.benchExpect = (n) => { seen = 0; expected = n; };
      let expected = 0;
      new NativeEventEmitter(Chimely).addListener('app.chimely.notification-event', () => {
        if (++seen === expected) Probe.done();
      });
    )js",
                           "bench.js");
  }
  static Phone& shared() {
    static Phone* phone = new Phone;
    return *phone;
  }
  calm::test::TempDevice dir;
  std::shared_ptr<platform::device::Device> device;
};

const Value kReminder = Value::dict({{"id", "bench"}, {"title", "Sit"}, {"body", "Ten quiet minutes."}});

void BM_CoreCreateTriggerNotification(benchmark::State& state) {
  Phone::shared();
  const Value trigger = Value::dict(
      {{"type", 0}, {"timestamp", (kStart + 3600) * 1000}, {"repeatFrequency", 1}});
  for (auto _ : state) {
    const long target = gDone.load() + 1;
    ChimelyCore::createTriggerNotification(kReminder, trigger,
                                           [](platform::ErrorPtr) { gDone.fetch_add(1); });
    pumpUntil(target);
  }
}
BENCHMARK(BM_CoreCreateTriggerNotification)->Unit(benchmark::kMicrosecond);

void BM_ScriptCreateTriggerNotification(benchmark::State& state) {
  auto& runtime = platform::runtime::ScriptRuntime::shared();
  Phone::shared();
  for (auto _ : state) {
    const long target = gDone.load() + 1;
    runtime.evaluateScript("benchCreate();", "bench-call.js");
    pumpUntil(target);
  }
}
BENCHMARK(BM_ScriptCreateTriggerNotification)->Unit(benchmark::kMicrosecond);

void BM_EventsToAScriptListener(benchmark::State& state) {
  auto& runtime = platform::runtime::ScriptRuntime::shared();
  Phone::shared();
  const int batch = static_cast<int>(state.range(0));
  const Value event = Value::dict(
      {{"type", 3}, {"detail", Value::dict({{"notification", kReminder}})}});
  auto holder = ChimelyCoreDelegateHolder::instance();
  for (auto _ : state) {
    const long target = gDone.load() + 1;
    runtime.evaluateScript("benchExpect(" + std::to_string(batch) + ");", "bench-expect.js");
    for (int i = 0; i < batch; ++i) holder->didReceiveChimelyCoreEvent(event);
    pumpUntil(target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EventsToAScriptListener)->Arg(10000)->Unit(benchmark::kMillisecond);

// The app on a device of its own, launched with a bundle that creates seven
// daily reminders; its peak resident set size in MB.
void BM_AppPeakMemoryWithSevenReminders(benchmark::State& state) {
  namespace fs = std::filesystem;
  for (auto _ : state) {
    calm::test::TempDevice dir;
    // The app runs only on a device that exists.
    if (!platform::device::Device::open(dir.root())) {
      state.SkipWithError("cannot make the device");
      return;
    }
    fs::create_directories(dir.root() / "Calmtidebell.app");
    std::ofstream(dir.root() / "Calmtidebell.app/main.jsbundle") << R"js(
      const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');
      AppRegistry.registerComponent('Calmtidebell', () => () => {
        (async () => {
          await Chimely.requestPermission({ alert: true });
          for (let i = 0; i < 7; i++) {
            await Chimely.createTriggerNotification(
                { id: 'reminder-' + i, title: 'Sit ' + i },
                { type: 0, timestamp: Date.now() + (i + 1) * 3600e3, repeatFrequency: 1 });
          }
          console.log('seven reminders made');
        })();
      });
    )js";
    const pid_t child = fork();
    if (child == 0) {
      execl(CALM_APP_PATH, CALM_APP_PATH, "--device", dir.root().c_str(), "--run-for", "2s",
            nullptr);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the app did not run");
      return;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
}
BENCHMARK(BM_AppPeakMemoryWithSevenReminders)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
