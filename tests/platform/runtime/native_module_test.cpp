/*
 * Tests the module registry, which maps a module name to a class name and a factory, and how the
 * script runtime exposes registered modules. Registrations stay for the life of the process, so
 * the one that adds a new name runs in a fresh process. A name that is already taken is refused
 * with a log line and keeps its first class.
 */
#include "platform/runtime/native_module.h"

#include <gtest/gtest.h>

#include "platform/foundation/log.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/fresh_process.h"

namespace calm::test {
namespace {

using platform::runtime::ModuleRegistry;

// Overrides moduleName to return "Named", differing from its class name.
class NamedModule : public RuntimeTestModule {
 public:
  std::string moduleName() const override { return "Named"; }
};

TEST(ModuleRegistry, NamesComeFromRegistrationAndATakenNameIsRefused) {
  ModuleRegistry& registry = ModuleRegistry::shared();
  // The test module is registered under its own class name before any test runs.
  const ModuleRegistry::Entry* entry = registry.entry(RuntimeTestModule::kName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->className, RuntimeTestModule::kName);

  // A name registered stays for the life of the process.
  inFreshProcess([&registry] {
    // Registers a class under an explicit name that differs from its class name.
    EXPECT_TRUE(registry.registerModuleClass(
        "NamedModule", [] { return std::make_shared<NamedModule>(); }, "Named"));
    ASSERT_TRUE(registry.entry("Named"));
    EXPECT_EQ(registry.entry("Named")->className, "NamedModule");

    platform::LogCapture capture;
    // The name is taken, so registration returns false and the first class keeps it.
    EXPECT_FALSE(registry.registerModuleClass(
        "Impostor", [] { return std::make_shared<RuntimeTestModule>(); },
        RuntimeTestModule::kName));
    EXPECT_TRUE(capture.contains(
        "ModuleRegistry: refused module class Impostor under the name \"RuntimeTestModule\""));
    EXPECT_EQ(registry.entry(RuntimeTestModule::kName)->className, RuntimeTestModule::kName);
    EXPECT_EQ(registry.entry("Nothing"), nullptr);
  });
}

TEST(ModuleRegistry, AnInstanceMadeOnceAtTheFirstLookup) {
  // Both lookups give the same object, made at the first lookup.
  EXPECT_EQ(evaluate("NativeModules.RuntimeTestModule === NativeModules.RuntimeTestModule"),
            platform::Value(true));
  auto first = RuntimeTestModule::fromRuntime();
  EXPECT_EQ(first, RuntimeTestModule::fromRuntime());
  // The exposed keys list the module's methods in this order, including the two listener methods.
  EXPECT_EQ(evaluate("Object.keys(NativeModules.RuntimeTestModule).join()"),
            platform::Value("echo,fail,failPlain,hold,record,add,answer,numbered,explode,"
                            "addListener,removeListeners"));
}

}  // namespace
}  // namespace calm::test
