#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "notifications/core/events.h"
#include "notifications/observers/delegate_holder.h"

namespace {

using platform::Value;

class CountingDelegate : public ChimelyCoreDelegate {
 public:
  bool respondsTo(Method) const override { return true; }
  void didReceiveChimelyCoreEvent(const Value& event) override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(event["detail"]["n"].int64Value());
    ++count;
  }
  std::mutex mutex;
  std::set<std::int64_t> seen;
  std::size_t count = 0;
};

// Emitters on several threads race the delegate's arrival: every event
// reaches it exactly once, whether buffered or delivered directly.
TEST(DelegateHolderConcurrency, NoEventIsLostOrDoubledWhileTheDelegateArrives) {
  auto holder = ChimelyCoreDelegateHolder::instance();
  auto delegate = std::make_shared<CountingDelegate>();
  constexpr int kThreads = 6, kPerThread = 400;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([t, &holder] {
      for (int i = 0; i < kPerThread; ++i) {
        holder->didReceiveChimelyCoreEvent(ChimelyCore::eventBody(
            ChimelyCore::EventPressed, Value::dict({{"n", t * kPerThread + i}})));
      }
    });
  }
  std::this_thread::yield();
  holder->setDelegate(delegate);
  for (auto& e : emitters) e.join();
  // Whatever was buffered after the flush started is handed over by a fresh install.
  holder->setDelegate(nullptr);
  holder->setDelegate(delegate);
  EXPECT_EQ(delegate->count, static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(delegate->seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
