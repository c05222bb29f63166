// Script values crossing into native code and back:
// - a script object of n keys into a Value, through a native method call
//   (10k, 20k and 40k keys: the time should grow with n, not with n^2);
// - a native dictionary of n keys made into a script object;
// - Dictionary::set alone for n keys;
// - one array shared by a thousand slots, about a million values;
// - a table that shares it a thousand times more, refused once the call has
//   converted its budget of values: the longest a call can take;
// - a hundred thousand small arrays, and as many small objects: the cost of
//   each container;
// - one costly object (a long prototype chain, many non-enumerable
//   properties) in many slots, which should cost about what as many slots of
//   `{}` do;
// - ten thousand distinct empty objects, each of which the engine is asked
//   what it is by checks that throw, and as many proxies of small objects,
//   each of which native code is asked what stands behind it.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/foundation/value.h"
#include "platform/runtime/native_module.h"
#include "platform/runtime/script_runtime.h"

namespace {

using platform::Value;
using platform::runtime::MethodKind;
using platform::runtime::ModuleBinding;

long gTaken = 0;
Value gAnswer;

class ConversionProbe final : public platform::runtime::NativeModule {
 public:
  std::shared_ptr<ModuleBinding> getTurboModule(
      const platform::runtime::ModuleBindingParams& params) override {
    return std::make_shared<ModuleBinding>(
        params, std::vector<ModuleBinding::Method>{
                    {"take", 1, MethodKind::Void,
                     [](const platform::Array& arguments, auto, auto) {
                       gTaken += static_cast<long>(arguments[0].count());
                       return Value();
                     }},
                    {"give", 0, MethodKind::Sync,
                     [](const platform::Array&, auto, auto) { return gAnswer; }}});
  }
};

[[maybe_unused]] const bool kProbe =
    platform::runtime::ModuleRegistry::shared().registerModuleClass(
        "ConversionProbe", [] { return std::make_shared<ConversionProbe>(); });

platform::runtime::ScriptRuntime& runtime() {
  static bool prepared = false;
  auto& shared = platform::runtime::ScriptRuntime::shared();
  if (!prepared) {
    shared.evaluateScript(R"js(
      globalThis.Probe = TurboModuleRegistry.getEnforcing('ConversionProbe');
      globalThis.objectOfKeys = (n) => {
        const o = {};
        for (let i = 0; i < n; i++) o['key' + i] = i;
        return o;
      };
    )js",
                          "bench.js");
    prepared = true;
  }
  return shared;
}

void BM_ScriptObjectOfKeysToNative(benchmark::State& state) {
  auto& js = runtime();
  js.evaluateScript("globalThis.keyed = objectOfKeys(" + std::to_string(state.range(0)) + ");",
                    "bench-make.js");
  gTaken = 0;
  for (auto _ : state) js.evaluateScript("Probe.take(keyed);", "bench-take.js");
  if (gTaken != state.iterations() * state.range(0))
    state.SkipWithError("the object did not cross");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScriptObjectOfKeysToNative)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

void BM_NativeDictionaryOfKeysToScript(benchmark::State& state) {
  auto& js = runtime();
  platform::Dictionary keyed;
  for (long i = 0; i < state.range(0); ++i) keyed.set(Value("key" + std::to_string(i)), Value(i));
  gAnswer = Value(std::move(keyed));
  for (auto _ : state) js.evaluateScript("Probe.give();", "bench-give.js");
  gAnswer = Value();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NativeDictionaryOfKeysToScript)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_DictionarySet(benchmark::State& state) {
  std::vector<Value> keys;
  for (long i = 0; i < state.range(0); ++i) keys.emplace_back("key" + std::to_string(i));
  for (auto _ : state) {
    platform::Dictionary keyed;
    for (const Value& key : keys) keyed.set(key, Value(1));
    benchmark::DoNotOptimize(keyed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DictionarySet)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ASharedArrayInAThousandSlots(benchmark::State& state) {
  auto& js = runtime();
  js.evaluateScript("globalThis.table = new Array(1000).fill(new Array(1000).fill('x'));",
                    "bench-make.js");
  gTaken = 0;
  for (auto _ : state) js.evaluateScript("Probe.take(table);", "bench-take.js");
  if (gTaken != state.iterations() * 1000) state.SkipWithError("the table did not cross");
  state.SetItemsProcessed(state.iterations() * 1001001);
}
BENCHMARK(BM_ASharedArrayInAThousandSlots)->Unit(benchmark::kMillisecond);

void BM_ASharedTablePastTheBudgetIsRefused(benchmark::State& state) {
  auto& js = runtime();
  js.evaluateScript(R"js(
      globalThis.refused = 0;
      globalThis.tableOfTables = new Array(1000).fill(new Array(1000).fill(new Array(1000).fill('x')));
      globalThis.takeTableOfTables = () => {
        try { Probe.take(tableOfTables); } catch (e) { if (e instanceof TypeError) refused++; }
      };
    )js",
                    "bench-make.js");
  for (auto _ : state) js.evaluateScript("takeTableOfTables();", "bench-take.js");
  if (js.evaluateValue("refused", "bench-count.js") != Value(state.iterations())) {
    state.SkipWithError("the table was not refused");
  }
}
BENCHMARK(BM_ASharedTablePastTheBudgetIsRefused)->Unit(benchmark::kMillisecond);

void takeMade(benchmark::State& state, const std::string& make, long expected) {
  auto& js = runtime();
  js.evaluateScript("globalThis.made = " + make + ";", "bench-make.js");
  gTaken = 0;
  for (auto _ : state) js.evaluateScript("Probe.take(made);", "bench-take.js");
  if (gTaken != state.iterations() * expected) state.SkipWithError("the value did not cross");
  js.evaluateScript("globalThis.made = undefined;", "bench-make.js");
}

void BM_ManySmallArraysToNative(benchmark::State& state) {
  takeMade(state, "Array.from({length: 100000}, (_, i) => [i, 'x'])", 100000);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ManySmallArraysToNative)->Unit(benchmark::kMillisecond);

void BM_ManySmallObjectsToNative(benchmark::State& state) {
  takeMade(state, "Array.from({length: 100000}, (_, i) => ({id: 'n' + i, at: i}))", 100000);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ManySmallObjectsToNative)->Unit(benchmark::kMillisecond);

// Arg 0: `{}`; 1: an object with a 500-step prototype chain; 2: an object
// with 20,000 non-enumerable properties; each in 2^14 slots.
void BM_ASharedObjectInManySlots(benchmark::State& state) {
  static const char* const kShared[] = {
      "{}",
      "(() => { let p = null; for (let i = 0; i < 500; i++) p = Object.create(p); "
      "return Object.create(p); })()",
      "(() => { const o = {}; for (let i = 0; i < 20000; i++) "
      "Object.defineProperty(o, 'k' + i, {value: i}); return o; })()",
  };
  takeMade(state, std::string("new Array(1 << 14).fill(") + kShared[state.range(0)] + ")", 1 << 14);
  state.SetItemsProcessed(state.iterations() * (1 << 14));
}
BENCHMARK(BM_ASharedObjectInManySlots)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ManyEmptyObjectsToNative(benchmark::State& state) {
  takeMade(state, "Array.from({length: 10000}, () => ({}))", 10000);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ManyEmptyObjectsToNative)->Unit(benchmark::kMillisecond);

void BM_ManyProxiesToNative(benchmark::State& state) {
  takeMade(state, "Array.from({length: 10000}, (_, i) => new Proxy({id: 'n' + i, at: i}, {}))",
           10000);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ManyProxiesToNative)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
