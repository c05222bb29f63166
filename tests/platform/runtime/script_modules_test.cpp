#include <gtest/gtest.h>

#include "platform/foundation/log.h"
#include "platform/runtime/script_runtime.h"
#include "tests/platform/runtime/test_module.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

TEST(ScriptModules, PromiseMethodResolvesWithTheNativeValue) {
  evaluate(R"(
    globalThis.got = undefined;
    NativeModules.RuntimeTestModule.echo({a: [1, 'two', true, null]}).then(v => { got = v; });
    0)");
  ASSERT_TRUE(runMainUntil([] { return !evaluate("got === undefined").boolValue(); }));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"({"a":[1,"two",true,null]})"));
}

}  // namespace
}  // namespace calm::test
