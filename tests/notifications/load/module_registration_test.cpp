// A program that links the notification library but never names the script
// module still finds it: its class-load registration survives the link.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/runtime/native_module.h"
#include "platform/runtime/react_native_factory.h"

TEST(ModuleRegistration, TheModuleIsRegisteredUnderItsClassNameWithoutBeingNamed) {
  const auto* entry = platform::runtime::ModuleRegistry::shared().entry("ChimelyApiModule");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->className, "ChimelyApiModule");
  const platform::runtime::AppDependencyProvider provider;
  EXPECT_NE(std::find(provider.moduleNames().begin(), provider.moduleNames().end(),
                      "ChimelyApiModule"),
            provider.moduleNames().end());
}
