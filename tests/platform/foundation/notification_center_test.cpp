/*
 * Checks the notification centre's single-threaded behaviour. Observers are keyed by name and
 * called in the order they were added, receiving the posted name, object and userInfo. Removal can
 * be repeated and accepts an empty token. A callback may remove or add observers and post again
 * during a post. Callbacks run synchronously on the posting thread.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(NotificationCenter, CallsObserversOfTheNameInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  auto sender = std::make_shared<int>(7);
  center.addObserver("launch", [&](const Notification& n) {
    EXPECT_EQ(n.name, "launch");
    // The object arrives as the same shared pointer that was posted.
    EXPECT_EQ(n.object, sender);
    EXPECT_EQ(n.userInfo["k"], Value("v"));
    calls.push_back("first");
  });
  center.addObserver("other", [&](const Notification&) { calls.push_back("other"); });
  center.addObserver("launch", [&](const Notification&) { calls.push_back("second"); });

  center.post("launch", sender, Value::dict({{"k", "v"}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  // Posting a name nobody observes calls nothing and does not fail.
  center.post("nobody listens");
  EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenter, RemovedObserverHearsNothingMore) {
  NotificationCenter center;
  int heard = 0;
  ObserverToken token = center.addObserver("n", [&](const Notification&) { ++heard; });
  // A real token tests true, unlike the default-constructed one used below.
  EXPECT_TRUE(token);
  center.post("n");
  center.removeObserver(token);
  // A second removal and removal of an empty token both do nothing.
  center.removeObserver(token);
  center.removeObserver(ObserverToken());
  center.post("n");
  EXPECT_EQ(heard, 1);
}

TEST(NotificationCenter, ObserversMayChangeTheCentreDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  ObserverToken self, later;
  // The tokens are declared first so the lambda, capturing by reference, sees their values at call
  // time.
  self = center.addObserver("n", [&](const Notification&) {
    calls.push_back("self-removing");
    center.removeObserver(self);
    center.removeObserver(later);
    center.addObserver("n", [&](const Notification&) { calls.push_back("added"); });
    center.post("nested");
  });
  center.addObserver("nested", [&](const Notification&) { calls.push_back("nested"); });
  later = center.addObserver("n", [&](const Notification&) { calls.push_back("removed"); });

  center.post("n");
  // The observer removed during the post is skipped in that same post, the nested post runs at
  // once, and the observer added during the post waits for the next post.
  EXPECT_EQ(calls, (std::vector<std::string>{"self-removing", "nested"}));
  calls.clear();
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
}

TEST(NotificationCenter, ObserversRunOnThePostingThread) {
  auto center = NotificationCenter::defaultCenter();
  // Every call returns the same shared instance.
  EXPECT_EQ(center, NotificationCenter::defaultCenter());
  std::thread::id heardOn;
  auto token =
      center->addObserver(kApplicationDidBecomeActiveNotification,
                          [&](const Notification&) { heardOn = std::this_thread::get_id(); });
  std::thread::id postedOn;
  std::thread poster([&] {
    postedOn = std::this_thread::get_id();
    center->post(kApplicationDidBecomeActiveNotification);
  });
  // Joining before the check orders the writes made on the poster thread; equal ids show delivery
  // on that thread.
  poster.join();
  EXPECT_EQ(heardOn, postedOn);
  // The default centre outlives the test, and this observer captures locals by reference, so it
  // must be removed.
  center->removeObserver(token);
}

}  // namespace
}  // namespace platform
