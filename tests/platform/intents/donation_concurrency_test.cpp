/*
 * Tests INInteraction and how it donates to the process-wide intent settings. Completions run on
 * another thread, so each one writes into a mutex-guarded Outcome and signals a semaphore that the
 * test thread waits on. The fixture clears the donation record before and after each test, because
 * the count, the remembered list and the failure switch are all shared state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/intents/intent_settings.h"
#include "platform/intents/interaction.h"
#include "platform/intents/send_message_intent.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A direct message with no recipients or group name, used wherever only the presence of an intent
// matters.
std::shared_ptr<const INSendMessageIntent> messageIntent() {
  return std::make_shared<INSendMessageIntent>(
      std::vector<INPerson>{}, INOutgoingMessageType::outgoingMessageText, "Hi", std::nullopt,
      "conv-1", std::nullopt,
      INPerson(INPersonHandle("user-7", INPersonHandleType::unknown), "Ada", nullptr, std::nullopt,
               std::nullopt));
}

// What one donation's completion saw.
struct Outcome {
  // The completion writes on another thread and the test reads after the semaphore, so every field
  // is guarded by this mutex.
  std::mutex mutex;
  bool called = false;
  ErrorPtr error;
  std::thread::id thread;
  std::string queueLabel;
};

// The outcome is captured by shared pointer, so it outlives the interaction and the test frame.
// The lock is released before signalling, so the waiting test can take it at once.
std::function<void(ErrorPtr)> recordInto(const std::shared_ptr<Outcome>& outcome,
                                         dispatch::Semaphore done) {
  return [outcome, done](ErrorPtr error) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->called = true;
      outcome->error = std::move(error);
      outcome->thread = std::this_thread::get_id();
      outcome->queueLabel = dispatch::currentQueueLabel();
    }
    done.signal();
  };
}

TEST(INInteraction, HoldsIntentResponseAndDirection) {
  auto intent = messageIntent();
  INInteraction interaction(intent, nullptr);
  EXPECT_EQ(interaction.intent(), intent);
  EXPECT_EQ(interaction.intentResponse(), nullptr);
  EXPECT_EQ(interaction.direction(), INInteractionDirection::unspecified);
  interaction.setDirection(INInteractionDirection::incoming);
  EXPECT_EQ(interaction.direction(), INInteractionDirection::incoming);
  // Outgoing has the raw value 1; the other directions are not pinned here.
  EXPECT_EQ(static_cast<int>(INInteractionDirection::outgoing), 1);
}

// The device's record of donations lives as long as the process; each test
// starts and ends with it cleared.
class Donation : public ::testing::Test {
 protected:
  void SetUp() override { resetIntentSettingsForTesting(); }
  void TearDown() override { resetIntentSettingsForTesting(); }
};

TEST_F(Donation, CompletesLaterOnAGlobalQueueWithoutError) {
  INInteraction interaction(messageIntent(), nullptr);
  interaction.setDirection(INInteractionDirection::incoming);
  auto outcome = std::make_shared<Outcome>();
  dispatch::Semaphore done;
  // The interaction's direction is set before donating, so the record should show it as incoming.
  interaction.donateInteractionWithCompletion(recordInto(outcome, done));

  // Recorded at once, before the completion can be relied on.
  ASSERT_EQ(donationRequestCountForTesting(), 1u);
  auto donated = donatedInteractionsForTesting();
  ASSERT_EQ(donated.size(), 1u);
  EXPECT_EQ(donated[0].intent(), interaction.intent());
  EXPECT_EQ(donated[0].direction(), INInteractionDirection::incoming);

  // The semaphore waits at most five seconds, so a completion that never comes fails the test
  // instead of hanging it.
  ASSERT_TRUE(done.wait(5s));
  std::lock_guard lock(outcome->mutex);
  EXPECT_EQ(outcome->error, nullptr);
  // The completion did not run on the test's thread, so it was not called synchronously.
  EXPECT_NE(outcome->thread, std::this_thread::get_id());
  EXPECT_EQ(outcome->queueLabel, dispatch::globalQueue()->label());
}

TEST_F(Donation, DeviceCanMakeItFail) {
  setDonationFailureForTesting(true);
  auto outcome = std::make_shared<Outcome>();
  dispatch::Semaphore done;
  INInteraction(messageIntent(), nullptr)
      .donateInteractionWithCompletion(recordInto(outcome, done));
  // Switching back does not rescue a donation already asked for.
  setDonationFailureForTesting(false);
  ASSERT_TRUE(done.wait(5s));
  {
    std::lock_guard lock(outcome->mutex);
    ASSERT_NE(outcome->error, nullptr);
    EXPECT_EQ(outcome->error->domain(), INIntentErrorDomain);
    EXPECT_EQ(outcome->error->code(), INIntentErrorDonatingInteraction);
    EXPECT_NE(outcome->thread, std::this_thread::get_id());
  }
  // A failed donation still counts as a request.
  EXPECT_EQ(donationRequestCountForTesting(), 1u);

  auto next = std::make_shared<Outcome>();
  // The same semaphore is used again; its earlier signal was already consumed by the previous
  // wait.
  INInteraction(messageIntent(), nullptr).donateInteractionWithCompletion(recordInto(next, done));
  ASSERT_TRUE(done.wait(5s));
  std::lock_guard lock(next->mutex);
  EXPECT_EQ(next->error, nullptr);
}

TEST_F(Donation, WithoutAnIntentFails) {
  auto outcome = std::make_shared<Outcome>();
  dispatch::Semaphore done;
  // An interaction with no intent fails with an operation-not-supported code instead of being
  // donated.
  INInteraction(nullptr, nullptr).donateInteractionWithCompletion(recordInto(outcome, done));
  ASSERT_TRUE(done.wait(5s));
  std::lock_guard lock(outcome->mutex);
  ASSERT_NE(outcome->error, nullptr);
  EXPECT_EQ(outcome->error->code(), INIntentErrorInteractionOperationNotSupported);
}

TEST_F(Donation, OutlivesTheInteractionAndTakesNoCompletion) {
  dispatch::Semaphore done;
  auto outcome = std::make_shared<Outcome>();
  {
    INInteraction interaction(messageIntent(), nullptr);
    // A null completion is accepted, and the donation is still counted.
    interaction.donateInteractionWithCompletion(nullptr);
    interaction.donateInteractionWithCompletion(recordInto(outcome, done));
  }
  // The interaction is destroyed before the wait, so the second donation must complete without it.
  ASSERT_TRUE(done.wait(5s));
  EXPECT_EQ(donationRequestCountForTesting(), 2u);
}

TEST_F(Donation, RecordKeepsOnlyTheLatestButCountsAll) {
  auto first = messageIntent();
  INInteraction(first, nullptr).donateInteractionWithCompletion(nullptr);
  auto intent = messageIntent();
  // One more donation than the record can hold pushes the first out, so every remembered entry
  // carries the later intent.
  for (std::size_t i = 0; i < kRememberedDonations; ++i) {
    INInteraction(intent, nullptr).donateInteractionWithCompletion(nullptr);
  }
  EXPECT_EQ(donationRequestCountForTesting(), kRememberedDonations + 1);
  auto donated = donatedInteractionsForTesting();
  ASSERT_EQ(donated.size(), kRememberedDonations);
  EXPECT_EQ(donated.front().intent(), intent);

  resetIntentSettingsForTesting();
  EXPECT_EQ(donationRequestCountForTesting(), 0u);
  EXPECT_TRUE(donatedInteractionsForTesting().empty());
}

}  // namespace
}  // namespace platform
