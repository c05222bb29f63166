/*
 * Drives ChimelyCore's three badge writes and its badge read on a simulated device, and switches
 * the reported system version to pick a path. Below 16.0 the write goes to the application's icon
 * badge number and completes before returning. From 16.0 it goes to the notification centre and
 * answers through the completion. One shared table gives, for each operation, starting badge and
 * amount, what each path should produce, including the clamping at the ends of the 64-bit range.
 * Refusals from either path must reach the completion, and only set and increment log them.
 */
#include "notifications/core/badge.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "notifications/core/application_object.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/un_error.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/notifications/core/answer_recorder.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

enum class Op { Set, Increment, Decrement };

const char* name(Op op) {
  switch (op) {
    case Op::Set:
      return "set";
    case Op::Increment:
      return "increment";
    case Op::Decrement:
      return "decrement";
  }
  return "?";
}

// Sends one table row to the matching ChimelyCore call and passes the completion through
// unchanged.
void run(Op op, std::int64_t n, ChimelyCore::BadgeCompletion block) {
  switch (op) {
    case Op::Set:
      return ChimelyCore::setBadgeCount(n, std::move(block));
    case Op::Increment:
      return ChimelyCore::incrementBadgeCount(n, std::move(block));
    case Op::Decrement:
      return ChimelyCore::decrementBadgeCount(n, std::move(block));
  }
}

// Without the simulated device's badge store the application object keeps its
// own number, so the two paths can be told apart: the centre path changes
// only the centre's badge, the application path only the icon badge number.
class Badge : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::UNUserNotificationCenter::currentNotificationCenter();
    application_ = ChimelyCoreUtil::chimelyUIApplication();
    ASSERT_NE(application_, nullptr);
  }
  void TearDown() override {
    // Resets the version that each test sets, then drops and resets the current centre so the next
    // test gets a fresh one.
    platform::environment::setSystemVersion("17.0");
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }

  // The centre's badge, once the calls queued before have been served.
  std::int64_t centreBadge() {
    // The answer to the pending-request query is awaited and then discarded; badgeCount() is read
    // only after it arrives.
    AnswerRecorder<std::vector<platform::UNNotificationRequestPtr>> served;
    center_->getPendingNotificationRequests(served.callback());
    served.wait();
    return center_->badgeCount();
  }
  void setCentreBadge(std::int64_t count) {
    AnswerRecorder<platform::ErrorPtr> done;
    center_->setBadgeCount(count, done.callback());
    // A refused set here would leave the centre at its previous count and mislead every later
    // check, so the error is checked.
    EXPECT_EQ(std::get<0>(done.wait()), nullptr);
  }

  TempDevice device_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_;
  std::shared_ptr<platform::UIApplication> application_;
};

// The limits serve the saturating rows. For example, 5 minus kMin would go above kMax and stops at
// kMax, and -2 minus kMax would go below kMin and stops at kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct BadgeCase {
  Op op;
  std::int64_t iconBadge;  // Before the change; -1: no badge shown.
  std::int64_t amount;
  std::int64_t application;  // The icon badge number after the application path.
  std::int64_t centre;       // What the centre path hands the centre.
};

// Worked rows: incrementing from no badge (-1) by 3 counts the start as 0 and gives 3.
// Decrementing from no badge by 1 subtracts from -1 and hands the centre -2, while the icon stays
// -1. Setting 0 gives the icon -1 but hands the centre 0. Decrementing 2 by 5 hands the centre -3
// and leaves the icon at -1.
constexpr BadgeCase kBadgeCases[] = {
    {Op::Set, 5, 0, -1, 0},
    {Op::Set, -1, 4, 4, 4},
    {Op::Increment, -1, 3, 3, 3},
    {Op::Increment, -1, 0, 0, 0},
    {Op::Increment, 5, 2, 7, 7},
    {Op::Decrement, 3, 1, 2, 2},
    {Op::Decrement, 2, 5, -1, -3},
    {Op::Decrement, -1, 1, -1, -2},
    {Op::Decrement, 1, 1, -1, 0},
    // Sums past the ends of the range stop there.
    {Op::Increment, kMax, 5, kMax, kMax},
    {Op::Increment, -5, kMin, kMin, kMin},
    {Op::Decrement, 5, kMin, kMax, kMax},
    {Op::Decrement, -2, kMax, -1, kMin},
    {Op::Decrement, -1, kMax, -1, kMin},
};

TEST_F(Badge, ApplicationPathBeforeIos16WritesTheIconBadgeNumberAtOnce) {
  platform::environment::setSystemVersion("15.7");
  for (const BadgeCase& c : kBadgeCases) {
    SCOPED_TRACE(std::string(name(c.op)) + " " + std::to_string(c.amount) + " from " +
                 std::to_string(c.iconBadge));
    application_->setApplicationIconBadgeNumber(c.iconBadge);
    AnswerRecorder<platform::ErrorPtr> done;
    run(c.op, c.amount, done.callback());
    // The application path must call the completion synchronously; the wait afterwards only
    // unpacks the error.
    ASSERT_TRUE(done.answered()) << "completes before returning";
    EXPECT_EQ(std::get<0>(done.wait()), nullptr);
    EXPECT_EQ(application_->applicationIconBadgeNumber(), c.application);
    // This path never touches the centre, so the centre's badge must stay at 0.
    EXPECT_EQ(centreBadge(), 0);
  }
}

TEST_F(Badge, CentrePathFromIos16HandsTheCentreTheNewCount) {
  platform::environment::setSystemVersion("16.0");
  constexpr std::int64_t kEarlier = 9;
  for (const BadgeCase& c : kBadgeCases) {
    SCOPED_TRACE(std::string(name(c.op)) + " " + std::to_string(c.amount) + " from " +
                 std::to_string(c.iconBadge));
    // Sets a known earlier count so that a refused write can be told apart from one that wrote:
    // after a refusal the centre must still hold 9.
    setCentreBadge(kEarlier);
    application_->setApplicationIconBadgeNumber(c.iconBadge);
    AnswerRecorder<platform::ErrorPtr> done;
    run(c.op, c.amount, done.callback());
    const platform::ErrorPtr error = std::get<0>(done.wait());
    // Negative targets are the rows the centre refuses, e.g. decrementing 2 by 5 gives -3.
    if (c.centre >= 0) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(centreBadge(), c.centre);
    } else {
      // The centre refuses a negative count and names it.
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), platform::UNErrorCodeBadgeInputInvalid);
      EXPECT_NE(error->localizedDescription().find(std::to_string(c.centre)), std::string::npos)
          << error->localizedDescription();
      EXPECT_EQ(centreBadge(), kEarlier);
    }
    // The centre path never writes the icon badge number, whatever the outcome.
    EXPECT_EQ(application_->applicationIconBadgeNumber(), c.iconBadge);
  }
}

TEST_F(Badge, CentreRefusalsReachTheCompletionAndSetAndIncrementLogThem) {
  platform::environment::setSystemVersion("16.0");
  // With an icon badge of 2, each case reaches a negative count: set -4 directly, increment by -5
  // gives -3, and decrement by 5 gives -3.
  application_->setApplicationIconBadgeNumber(2);
  const struct {
    Op op;
    std::int64_t amount;
    const char* logged;  // Null: nothing logged.
  } cases[] = {
      {Op::Set, -4, "ChimelyCore: Could not setBadgeCount: Error Domain=UNErrorDomain Code=1600"},
      {Op::Increment, -5,
       "ChimelyCore: Could not incrementBadgeCount: Error Domain=UNErrorDomain Code=1600"},
      {Op::Decrement, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.op));
    platform::LogCapture log;
    AnswerRecorder<platform::ErrorPtr> done;
    run(c.op, c.amount, done.callback());
    const platform::ErrorPtr error = std::get<0>(done.wait());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), platform::UNErrorDomain);
    if (c.logged) {
      EXPECT_EQ(log.countContaining(c.logged), 1u) << ::testing::PrintToString(log.lines());
    }
    // Counting every line with the core prefix also proves that decrement logs nothing and that
    // the other two log exactly once.
    EXPECT_EQ(log.countContaining("ChimelyCore: "), c.logged ? 1u : 0u);
  }
}

// Below iOS 16 the number is the device's own: one that its store refuses is
// refused to the caller with the store's error, as the centre's refusal is
// from 16 on, and logged the same way.
TEST_F(Badge, ApplicationPathRefusalsReachTheCompletionAndSetAndIncrementLogThem) {
  platform::environment::setSystemVersion("15.0");
  // The store returns this same error for every write, so the completion's error is compared with
  // it directly.
  const auto refusal = platform::makeError("NSCocoaErrorDomain", 640, "No space left on device");
  std::int64_t stored = 2;
  // The reader always answers 2 and the writer always refuses, so every write fails and the icon
  // badge number must stay 2.
  application_->setBadgeStore(
      {[&] { return stored; }, [&](std::int64_t) -> platform::ErrorPtr { return refusal; }});
  const struct {
    Op op;
    const char* logged;  // Null: nothing logged.
  } cases[] = {
      {Op::Set, "ChimelyCore: Could not setBadgeCount: Error Domain=NSCocoaErrorDomain Code=640"},
      {Op::Increment,
       "ChimelyCore: Could not incrementBadgeCount: Error Domain=NSCocoaErrorDomain Code=640"},
      {Op::Decrement, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.op));
    platform::LogCapture log;
    AnswerRecorder<platform::ErrorPtr> done;
    run(c.op, 1, done.callback());
    ASSERT_TRUE(done.answered()) << "completes before returning";
    EXPECT_EQ(std::get<0>(done.wait()), refusal);
    EXPECT_EQ(application_->applicationIconBadgeNumber(), 2);
    if (c.logged) {
      EXPECT_EQ(log.countContaining(c.logged), 1u) << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(log.countContaining("ChimelyCore: "), c.logged ? 1u : 0u);
  }
  // Removes the store so that later tests see the application keep its own number again.
  application_->setBadgeStore({});
}

TEST_F(Badge, ReadAnswersTheIconBadgeNumberWithNoBadgeAsZeroOnEveryVersion) {
  // The centre holds 6, a count that never appears among the expected answers, which shows that
  // the read goes to the icon badge number.
  setCentreBadge(6);  // The read never asks the centre.
  for (const char* version : {"15.0", "16.0"}) {
    platform::environment::setSystemVersion(version);
    for (const auto& [icon, count] :
         {std::pair<std::int64_t, std::int64_t>{-1, 0}, {0, 0}, {4, 4}}) {
      SCOPED_TRACE(std::string(version) + " icon " + std::to_string(icon));
      application_->setApplicationIconBadgeNumber(icon);
      AnswerRecorder<platform::ErrorPtr, std::int64_t> read;
      ChimelyCore::getBadgeCount(read.callback());
      // The read answers synchronously on both versions.
      ASSERT_TRUE(read.answered());
      EXPECT_EQ(read.wait(), std::make_tuple(platform::ErrorPtr(), count));
    }
  }
}

}  // namespace
}  // namespace calm::test
