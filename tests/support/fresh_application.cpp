/*
 * Resets the shared application's state, badge, delegate and device-token provider and the main
 * screen's size and scale, and registers that reset as a googletest listener that runs as each
 * test ends.
 */
#include "tests/support/fresh_application.h"

#include <gtest/gtest.h>

#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"

namespace calm::test {

namespace {

class PutTheApplicationBack : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { putTheApplicationBack(); }
};

}  // namespace

void putTheApplicationBack() {
  const auto application = platform::UIApplication::sharedApplication();
  application->setApplicationState(platform::UIApplicationState::Inactive);
  application->setBadgeStore({});
  application->setApplicationIconBadgeNumber(0);
  application->setDelegate(nullptr);
  application->setDeviceTokenProvider({});
  platform::UIScreen& screen = platform::UIScreen::mainScreen();
  screen.setSize({platform::UIScreen::kDefaultWidth, platform::UIScreen::kDefaultHeight});
  screen.setScale(platform::UIScreen::kDefaultScale);
}

bool putTheApplicationBackAfterEachTest() {
  // The static initializer runs once, so repeated calls append only one listener; googletest owns
  // it.
  static const bool appended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PutTheApplicationBack);
    return true;
  }();
  return appended;
}

}  // namespace calm::test
