/*
 * Registers RuntimeTestModule with the script runtime under kName, builds the methods a script can
 * call on it, and empties the module's kept state before every test through a gtest event
 * listener. getTurboModule captures the module itself in the methods that keep state. As a result,
 * hold, record and the listener methods write into the same instance that fromRuntime later hands
 * to a test. evaluate runs one expression through the shared runtime. A throw or a missing value
 * becomes a test failure, and evaluate then answers an empty Value.
 */
#include "tests/platform/runtime/test_module.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/error.h"

namespace calm::test {

using platform::Array;
using platform::Value;
using platform::runtime::MethodKind;
using platform::runtime::ModuleBinding;

// Constructed during static initialisation, so the module can be found by kName before any test
// body runs; the object must stay alive for the whole program.
static const platform::runtime::ModuleRegistration<RuntimeTestModule> kRegistration(
    RuntimeTestModule::kName);

namespace {

// The runtime keeps one instance of the module for the life of the process;
// each test starts with it holding nothing, as in a process of its own (each
// test also removes the script listeners it added).
class ForgetWhatTheModuleKept : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // Returns early when no runtime exists yet, so this reset never reaches fromRuntime, which
    // goes through ScriptRuntime::shared().
    if (!platform::runtime::ScriptRuntime::existing()) return;
    const auto module = RuntimeTestModule::fromRuntime();
    // Null when the runtime has no module under kName or that module is not a RuntimeTestModule.
    if (!module) return;
    module->starts = 0;
    module->stops = 0;
    module->recorded.clear();
    // Dropping the blocks means a promise left open by hold() in one test cannot be settled by the
    // next.
    module->heldResolve = nullptr;
    module->heldReject = nullptr;
  }
};

// The lambda runs once at static initialisation and appends the listener, which gtest's listener
// list then owns; the bool exists only to force that call.
const bool kForgetsBetweenTests = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetWhatTheModuleKept);
  return true;
}();

}  // namespace

std::shared_ptr<ModuleBinding> RuntimeTestModule::getTurboModule(
    const platform::runtime::ModuleBindingParams& params) {
  // The binding's parameters carry the instance weakly; capturing this shared_ptr in the lambdas
  // below keeps the module alive as long as those methods exist.
  auto self = std::static_pointer_cast<RuntimeTestModule>(params.instance.lock());
  // Each entry gives a method name, a count, its MethodKind and a body taking the arguments plus
  // the resolve and reject blocks; Sync bodies answer through their return value.
  std::vector<ModuleBinding::Method> methods = {
      {"echo", 1, MethodKind::Promise,
       [](const Array& args, auto resolve, auto) {
         // Promise methods settle through the blocks, so the returned empty Value is not the
         // answer.
         resolve(args[0]);
         return Value();
       }},
      {"fail", 1, MethodKind::Promise,
       [](const Array& args, auto, auto reject) {
         // The argument becomes the message and also goes into the attached error: fail("x")
         // rejects with code E_TEST, message "x", and an error of domain test.domain, code 7,
         // described as "described: x".
         reject("E_TEST", args[0].string(),
                platform::makeError("test.domain", 7, "described: " + args[0].string()));
         return Value();
       }},
      {"failPlain", 0, MethodKind::Promise,
       [](const Array&, auto, auto reject) {
         // The case with no error attached, so a test can see how a rejection without one reaches
         // the script.
         reject("E_PLAIN", "no error attached", nullptr);
         return Value();
       }},
      {"hold", 0, MethodKind::Promise,
       [self](const Array&, auto resolve, auto reject) {
         // Leaves the promise open so a test can settle it later; a second hold() overwrites the
         // blocks of the first.
         self->heldResolve = resolve;
         self->heldReject = reject;
         return Value();
       }},
      {"record", 1, MethodKind::Void,
       [self](const Array& args, auto, auto) {
         self->recorded.push_back(args[0]);
         return Value();
       }},
      {"add", 2, MethodKind::Sync,
       [](const Array& args, auto, auto) {
         // Both arguments are read as doubles: add(2, 3) answers Value(5.0).
         return Value(args[0].doubleValue() + args[1].doubleValue());
       }},
      {"answer", 1, MethodKind::Sync, [](const Array& args, auto, auto) { return args[0]; }},
      {"numbered",
       2,
       MethodKind::Sync,
       [](const Array& args, auto, auto) { return Value(args); },
       {platform::runtime::ParameterKind::Number}},
      {"explode", 0, MethodKind::Sync,
       [](const Array&, auto, auto) -> Value { throw std::runtime_error("kaboom"); }},
      {"addListener", 1, MethodKind::Void,
       [self](const Array& args, auto, auto) {
         self->addListener(args[0].string());
         return Value();
       }},
      {"removeListeners", 1, MethodKind::Void,
       [self](const Array& args, auto, auto) {
         // The argument is read as a double and passed on unchanged.
         self->removeListeners(args[0].doubleValue());
         return Value();
       }},
  };
  return std::make_shared<ModuleBinding>(params, std::move(methods));
}

// dynamic_pointer_cast gives null rather than a wrong pointer if the module under kName is of
// another type.
std::shared_ptr<RuntimeTestModule> RuntimeTestModule::fromRuntime() {
  return std::dynamic_pointer_cast<RuntimeTestModule>(
      platform::runtime::ScriptRuntime::shared().module(kName));
}

Value evaluate(const std::string& expression) {
  std::optional<Value> value =
      platform::runtime::ScriptRuntime::shared().evaluateValue(expression, "test.js");
  // EXPECT, not ASSERT, so the calling test keeps running; the empty Value returned below then
  // fails its own comparisons.
  EXPECT_TRUE(value.has_value()) << "the script threw or answered no value: " << expression;
  if (!value) return Value();
  return *value;
}

}  // namespace calm::test
