#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "notifications/observers/center_delegate.h"
#include "tests/notifications/observers/observer_fixture.h"

namespace calm::test {
namespace {

using platform::Value;
using Selector = platform::UNUserNotificationCenterDelegate::Selector;

class CenterDelegateConcurrency : public ObserverFixture {};

// Re-chains race other components installing themselves and the centre
// calling in; whoever wins, a last re-chain leaves this object in the centre
// with a live original delegate, and every system handler ran exactly once.
TEST_F(CenterDelegateConcurrency, RechainsRaceForeignDelegatesAndPresentations) {
  std::vector<std::shared_ptr<OtherCenterDelegate>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(std::make_shared<OtherCenterDelegate>(
        std::set<Selector>{Selector::WillPresentNotification}, /*handlerCalls=*/0));
  }
  const auto foreign = notificationWith("other", Value::dict());
  const auto own = moduleNotification(Value::dict({{"id", "n1"}}));
  std::atomic<int> handled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        center_->setDelegate(others[t]);
        delegate_->rechainUserNotificationCenterDelegate();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        delegate_->willPresentNotification(center_, own, [&](auto) { ++handled; });
        delegate_->willPresentNotification(center_, foreign, [&](auto) { ++handled; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  delegate_->rechainUserNotificationCenterDelegate();

  EXPECT_EQ(center_->delegate(), delegate_);
  EXPECT_NE(delegate_->originalDelegate(), nullptr);
  // Own notifications are always answered; foreign ones went either to a
  // delegate that keeps its answer back or were shown with every option.
  EXPECT_GE(handled.load(), 4 * 200);
  EXPECT_LE(handled.load(), 4 * 400);
  EXPECT_EQ(events().size(), 4u * 200u);
}

// A re-chain replaces the original delegate and its capability bits as one:
// a presentation racing the swaps reaches the delegate that answers
// presentations, never the one that does not.
TEST_F(CenterDelegateConcurrency, AnOriginalDelegateIsCalledOnlyUnderItsOwnBits) {
  constexpr int kSwaps = 10000;
  // Every so many swaps the answering delegate stays in place until a
  // presentation has gone through it, so that presentations run among the
  // swaps however the threads are scheduled, from the first swaps on.
  constexpr int kSwapsBetweenTurns = 100;
  const auto answering =
      std::make_shared<OtherCenterDelegate>(std::set<Selector>{Selector::WillPresentNotification});
  const auto silent = std::make_shared<OtherCenterDelegate>(std::set<Selector>{});
  const auto foreign = notificationWith("other", Value::dict());
  std::atomic<bool> swapping{true};
  std::atomic<bool> stalled{false};
  std::atomic<int> handled{0};
  int turns = 0;
  std::thread swapper([&] {
    // Only against a hang: the presenters never stop while it swaps.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < kSwaps && !stalled; ++i) {
      const bool toAnswering = i % 2 == 1;
      const int answered = answering->presentations;
      center_->setDelegate(toAnswering ? answering : silent);
      delegate_->rechainUserNotificationCenterDelegate();
      if (i % kSwapsBetweenTurns != 1) continue;
      ++turns;
      while (answering->presentations == answered) {
        if (std::chrono::steady_clock::now() > giveUp) stalled = true;
        if (stalled) break;
        std::this_thread::yield();
      }
    }
    swapping = false;
  });
  std::vector<std::thread> presenters;
  for (int t = 0; t < 3; ++t) {
    presenters.emplace_back([&] {
      while (swapping) {
        delegate_->willPresentNotification(center_, foreign, [&](auto) { ++handled; });
      }
    });
  }
  swapper.join();
  for (auto& thread : presenters) thread.join();

  EXPECT_EQ(silent->presentations.load(), 0);
  ASSERT_FALSE(stalled) << "presentations stopped going through";
  EXPECT_GE(answering->presentations.load(), turns);
  EXPECT_EQ(turns, kSwaps / kSwapsBetweenTurns);
}

TEST_F(CenterDelegateConcurrency, ForwardedHandlerCalledFromManyThreadsCompletesOnce) {
  struct Racing : OtherCenterDelegate {
    Racing() : OtherCenterDelegate({Selector::DidReceiveNotificationResponse}) {}
    void didReceiveNotificationResponse(const std::shared_ptr<platform::UNUserNotificationCenter>&,
                                        const platform::UNNotificationResponsePtr&,
                                        std::function<void()> handler) override {
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) threads.emplace_back([handler] { handler(); });
      for (auto& thread : threads) thread.join();
    }
  };
  auto other = std::make_shared<Racing>();
  center_->setDelegate(other);
  delegate_->rechainUserNotificationCenterDelegate();
  EXPECT_EQ(respond(notificationWith("x", Value::dict()), "open"), 1);
}

}  // namespace
}  // namespace calm::test
