/*
 * Tests the class registry behind NSClassFromString: lookups by exact name, class selectors,
 * making instances of registered classes, and the rule that the first class registered under a
 * name keeps it. RegisteredDelegate is registered at static initialisation under a name used only
 * by these tests.
 */
#include "platform/uikit/runtime_class.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"

namespace platform {
namespace {

class RegisteredDelegate : public UIApplicationDelegate {};

const ClassRegistration kRegistration(
    RuntimeClass::of<RegisteredDelegate>("UIKitTests.RegisteredDelegate"));

TEST(ClassRegistry, UIApplicationAnswersSharedApplicationByName) {
  auto applicationClass = NSClassFromString("UIApplication");
  ASSERT_TRUE(applicationClass);
  EXPECT_TRUE(applicationClass->respondsToClassSelector("sharedApplication"));
  // UIApplication cannot be made by name; its instance comes only through the sharedApplication
  // selector.
  EXPECT_FALSE(applicationClass->canInstantiate());
  auto first = applicationClass->performClassSelector("sharedApplication");
  // Repeated calls return the same object, which is also UIApplication::sharedApplication().
  EXPECT_EQ(first, applicationClass->performClassSelector("sharedApplication"));
  EXPECT_EQ(std::dynamic_pointer_cast<UIApplication>(first), UIApplication::sharedApplication());
}

TEST(ClassRegistry, AStaticRegistrationMakesFreshInstancesByName) {
  auto delegateClass = NSClassFromString("UIKitTests.RegisteredDelegate");
  ASSERT_TRUE(delegateClass);
  auto a = delegateClass->createInstance();
  auto b = delegateClass->createInstance();
  ASSERT_TRUE(std::dynamic_pointer_cast<RegisteredDelegate>(a));
  // Every createInstance call makes a distinct object.
  EXPECT_NE(a, b);
}

TEST(ClassRegistry, UnknownNamesAndSelectorsAnswerNothing) {
  EXPECT_FALSE(NSClassFromString("NoSuchClass"));
  EXPECT_FALSE(NSClassFromString(""));
  EXPECT_FALSE(NSClassFromString("uiapplication")) << "names are case-sensitive";
  auto applicationClass = NSClassFromString("UIApplication");
  // Selector names are case-sensitive too.
  EXPECT_FALSE(applicationClass->respondsToClassSelector("sharedapplication"));
  // An unknown selector answers null, and so does createInstance on a class that cannot be
  // instantiated.
  EXPECT_EQ(applicationClass->performClassSelector("new"), nullptr);
  EXPECT_EQ(applicationClass->createInstance(), nullptr);
}

TEST(ClassRegistry, TheFirstClassUnderANameKeepsIt) {
  LogCapture logs;
  // A second registration under a taken name is refused and logged once; the original stays in
  // place, still not instantiable.
  EXPECT_FALSE(ClassRegistry::shared().registerClass(
      RuntimeClass("UIApplication", [] { return std::make_shared<RuntimeObject>(); })));
  EXPECT_EQ(logs.countContaining("already registered"), 1u);
  EXPECT_FALSE(NSClassFromString("UIApplication")->canInstantiate());

  // A name never registered before, also when the test runs again in this process.
  static int runs = 0;
  // The counter gives each repeated run a name never used before, such as UIKitTests.Plain1 then
  // UIKitTests.Plain2, because a repeated name would be refused.
  const std::string plain = "UIKitTests.Plain" + std::to_string(++runs);
  // A class with a null factory is accepted but cannot make instances.
  EXPECT_TRUE(ClassRegistry::shared().registerClass(RuntimeClass(plain, nullptr)));
  EXPECT_FALSE(NSClassFromString(plain)->canInstantiate());
}

}  // namespace
}  // namespace platform
