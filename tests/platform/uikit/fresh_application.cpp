// The application object and the main screen are the process's own and live
// as long as it does. After every test of this program they are put back as
// a new process has them, so that each test finds what it would find in a
// process of its own. Only the registration for remote notifications, which
// nothing can undo, stays; a test of the first state runs in a fresh process.
#include <gtest/gtest.h>

#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"

namespace platform {
namespace {

class PutTheApplicationBack : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    const auto application = UIApplication::sharedApplication();
    application->setApplicationState(UIApplicationState::Inactive);
    application->setBadgeStore({});
    application->setApplicationIconBadgeNumber(0);
    application->setDelegate(nullptr);
    application->setDeviceTokenProvider({});
    UIScreen& screen = UIScreen::mainScreen();
    screen.setSize({UIScreen::kDefaultWidth, UIScreen::kDefaultHeight});
    screen.setScale(UIScreen::kDefaultScale);
  }
};

const bool kPutsTheApplicationBack = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new PutTheApplicationBack);
  return true;
}();

}  // namespace
}  // namespace platform
