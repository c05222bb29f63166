/*
 * Tests the shared UIApplication: its starting state, the badge number with and without an
 * installed store, and remote-notification registration. It also checks the main UIScreen and a
 * UIWindow sized from it, and parseDurationSeconds. TokenDelegate records each device token it
 * receives and whether it was called on the main queue. The registration tests then pump the main
 * queue with runMainUntil, because the answer arrives after the call returns.
 */
#include "platform/uikit/application.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/dispatch/queue.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/duration.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "tests/support/fresh_process.h"
#include "tests/support/main_loop.h"

namespace platform {
namespace {

class TokenDelegate : public UIApplicationDelegate {
 public:
  void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                        const Bytes& token) override {
    tokens.push_back(token);
    // Checked inside the callback, so the test sees which queue delivered the token.
    onMainQueue = dispatch::mainQueue()->isCurrent();
  }
  std::vector<Bytes> tokens;
  bool onMainQueue = false;
};

TEST(UIApplication, StartsInactiveWithNoBadge) {
  // A registration cannot be undone: only a new process has none.
  calm::test::inFreshProcess([] {
    auto application = UIApplication::sharedApplication();
    EXPECT_EQ(application->applicationState(), UIApplicationState::Inactive);
    EXPECT_EQ(application->applicationIconBadgeNumber(), 0);
    EXPECT_FALSE(application->isRegisteredForRemoteNotifications());
  });
}

TEST(UIApplication, BadgeGoesThroughTheStoreTheDeviceInstalls) {
  auto application = UIApplication::sharedApplication();
  // Kept in memory, since no store is installed yet.
  application->setApplicationIconBadgeNumber(4);
  std::int64_t stored = -1;
  // The store is a getter plus a setter; the setter returns an ErrorPtr, and null means the write
  // succeeded.
  application->setBadgeStore({[&] { return stored; },
                              [&](std::int64_t n) -> ErrorPtr {
                                stored = n;
                                return nullptr;
                              }});
  // Once a store is installed, reads go to it: -1 is the store's own value, not the 4 set earlier.
  EXPECT_EQ(application->applicationIconBadgeNumber(), -1);
  application->setApplicationIconBadgeNumber(7);
  EXPECT_EQ(stored, 7);
  // An empty store reverts to the number kept in memory, which the store-backed write of 7 did not
  // change.
  application->setBadgeStore({});
  EXPECT_EQ(application->applicationIconBadgeNumber(), 4) << "back to the number kept in memory";
}

TEST(UIApplication, RegistrationAnswersTheDelegateLaterOnTheMainQueue) {
  auto application = UIApplication::sharedApplication();
  auto delegate = std::make_shared<TokenDelegate>();
  application->setDelegate(delegate);
  // The provider stands in for the device's token source.
  application->setDeviceTokenProvider([] { return Bytes{1, 2, 3}; });
  application->registerForRemoteNotifications();
  EXPECT_TRUE(application->isRegisteredForRemoteNotifications());
  // The delegate is never called within registerForRemoteNotifications itself.
  EXPECT_TRUE(delegate->tokens.empty()) << "answered within the call";
  // ASSERT stops the test if the condition never becomes true while the main queue is run.
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !delegate->tokens.empty(); }));
  EXPECT_EQ(delegate->tokens.front(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(delegate->onMainQueue);
}

TEST(UIApplication, RegistrationWithoutADeviceStillGetsAToken) {
  auto application = UIApplication::sharedApplication();
  auto delegate = std::make_shared<TokenDelegate>();
  application->setDelegate(delegate);
  application->registerForRemoteNotifications();
  ASSERT_TRUE(calm::test::runMainUntil([&] { return !delegate->tokens.empty(); }));
  // With no provider installed, a 32-byte token is still delivered.
  EXPECT_EQ(delegate->tokens.front().size(), 32u);
}

TEST(UIScreen, BoundsAreTheDeviceSettingAndRefuseEmptySizes) {
  UIScreen& screen = UIScreen::mainScreen();
  // 390 by 844 is the default size of the main screen.
  EXPECT_EQ(screen.bounds(), CGRectMake(0, 0, 390, 844));
  screen.setSize({428, 926});
  // Zero and negative widths are ignored, so the 428 by 926 size set just before remains.
  screen.setSize({0, 100});
  screen.setSize({-1, 100});
  EXPECT_EQ(screen.bounds(), CGRectMake(0, 0, 428, 926));
  UIWindow window(screen.bounds());
  EXPECT_EQ(window.frame().size, (CGSize{428, 926}));
  // A new window starts hidden, and makeKeyAndVisible both shows it and makes it key.
  EXPECT_TRUE(window.isHidden());
  window.makeKeyAndVisible();
  EXPECT_FALSE(window.isHidden());
  EXPECT_TRUE(window.isKeyWindow());
}

// A bare number means seconds; ms, s, m, h and d scale it, as in 1.5d = 1.5 × 86400 = 129600.
// Signs, spaces, unknown or uppercase units, nan, inf and 1e400 (past the double range) all give
// nullopt.
TEST(Duration, ReadsTheUnitsPeopleType) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"90", 90},
      {"90s", 90},
      {"250ms", 0.25},
      {"5m", 300},
      {"2h", 7200},
      {"2d", 172800},
      {"1.5d", 129600},
      {"0", 0},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {"5 s", std::nullopt},
      {"5w", std::nullopt},
      {"5S", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text is quoted in the failure message so the empty case can be seen.
    EXPECT_EQ(parseDurationSeconds(c.text), c.seconds) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace platform
