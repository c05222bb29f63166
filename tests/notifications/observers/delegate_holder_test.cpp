/*
 * Checks the process-wide holder that passes core events to a delegate and buffers them while none
 * can take them. Events go straight to a delegate that answers DidReceiveChimelyCoreEvent;
 * otherwise they queue in pendingEvents. Installing a different answering delegate flushes that
 * queue in arrival order. The delegate is held weakly, so once it goes away later events buffer
 * again.
 */
#include "notifications/observers/delegate_holder.h"

#include <gtest/gtest.h>

#include "notifications/core/events.h"

namespace {

using platform::Value;

// Records every event it gets; with answers false it declines the one method the holder asks
// about.
class RecordingDelegate : public ChimelyCoreDelegate {
 public:
  explicit RecordingDelegate(bool answers = true) : answers_(answers) {}
  bool respondsTo(Method m) const override {
    return answers_ && m == Method::DidReceiveChimelyCoreEvent;
  }
  void didReceiveChimelyCoreEvent(const Value& event) override { events.push_back(event); }
  std::vector<Value> events;

 private:
  bool answers_;
};

// Numbers each event through detail.n so that numbers() can check order.
Value event(int n) {
  return ChimelyCore::eventBody(ChimelyCore::EventDelivered, Value::dict({{"n", n}}));
}

// The holder lives for the process; start every test from an empty one.
class DelegateHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ChimelyCoreDelegateHolder::instance()->setDelegate(nullptr);
    ChimelyCoreDelegateHolder::instance()->setPendingEvents({});
  }
};

std::vector<int> numbers(const std::vector<Value>& events) {
  std::vector<int> out;
  for (const Value& e : events) out.push_back(static_cast<int>(e["detail"]["n"].int64Value()));
  return out;
}

TEST_F(DelegateHolder, EventsBeforeAnyDelegateArriveInOrder) {
  auto holder = ChimelyCoreDelegateHolder::instance();
  // instance() hands back the same holder on every call.
  EXPECT_EQ(holder, ChimelyCoreDelegateHolder::instance());
  for (int i = 0; i < 500; ++i) holder->didReceiveChimelyCoreEvent(event(i));
  EXPECT_EQ(holder->pendingEvents().size(), 500u);

  auto delegate = std::make_shared<RecordingDelegate>();
  holder->setDelegate(delegate);
  ASSERT_EQ(delegate->events.size(), 500u);
  EXPECT_EQ(numbers(delegate->events).front(), 0);
  EXPECT_EQ(numbers(delegate->events).back(), 499);
  EXPECT_TRUE(holder->pendingEvents().empty());

  holder->didReceiveChimelyCoreEvent(event(500));
  EXPECT_EQ(delegate->events.size(), 501u);
  // Two keys, type and detail: the event body reaches the delegate unchanged.
  EXPECT_EQ(delegate->events.back().count(), 2u);
}

TEST_F(DelegateHolder, InstallingTheSameDelegateTwiceDoesNotFlushAgain) {
  auto holder = ChimelyCoreDelegateHolder::instance();
  auto delegate = std::make_shared<RecordingDelegate>();
  holder->didReceiveChimelyCoreEvent(event(1));
  holder->setDelegate(delegate);
  // Something put back into the buffer is not handed over by a repeated install.
  holder->setPendingEvents({event(2)});
  holder->setDelegate(delegate);
  EXPECT_EQ(numbers(delegate->events), std::vector<int>{1});
  // The put-back event stays buffered, because reinstalling the same delegate starts no flush.
  EXPECT_EQ(holder->pendingEvents().size(), 1u);
}

TEST_F(DelegateHolder, DelegateThatDoesNotAnswerKeepsTheBuffer) {
  auto holder = ChimelyCoreDelegateHolder::instance();
  auto silent = std::make_shared<RecordingDelegate>(false);
  holder->setDelegate(silent);
  holder->didReceiveChimelyCoreEvent(event(1));
  holder->didReceiveChimelyCoreEvent(event(2));
  EXPECT_TRUE(silent->events.empty());
  EXPECT_EQ(holder->pendingEvents().size(), 2u);

  auto listening = std::make_shared<RecordingDelegate>();
  holder->setDelegate(listening);
  EXPECT_EQ(numbers(listening->events), (std::vector<int>{1, 2}));
}

TEST_F(DelegateHolder, NilOrAVanishedDelegateMakesLaterEventsBuffer) {
  auto holder = ChimelyCoreDelegateHolder::instance();
  auto first = std::make_shared<RecordingDelegate>();
  holder->setDelegate(first);
  holder->setDelegate(nullptr);
  holder->didReceiveChimelyCoreEvent(event(1));
  EXPECT_TRUE(first->events.empty());

  auto second = std::make_shared<RecordingDelegate>();
  holder->setDelegate(second);
  EXPECT_EQ(numbers(second->events), std::vector<int>{1});
  second.reset();  // the module goes away
  // Held weakly, so once its last owner is dropped the holder reports no delegate.
  EXPECT_EQ(holder->delegate(), nullptr);
  holder->didReceiveChimelyCoreEvent(event(2));
  holder->didReceiveChimelyCoreEvent(event(3));
  EXPECT_EQ(holder->pendingEvents().size(), 2u);

  auto third = std::make_shared<RecordingDelegate>();
  holder->setDelegate(third);
  EXPECT_EQ(numbers(third->events), (std::vector<int>{2, 3}));
}

}  // namespace
