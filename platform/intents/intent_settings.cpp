/*
 * Holds the test switches in atomics and the donation record, behind a mutex, in one leaked
 * singleton. recordDonationRequest appends each interaction, drops the oldest beyond
 * kRememberedDonations and counts every request. The testing readers copy or read under the same
 * lock, and the reset clears the switches, the record and the count.
 */
#include "platform/intents/intent_settings.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> gDonationFails{false};
std::atomic<bool> gContentUpdateFails{false};

struct DonationRecord {
  std::mutex mutex;
  std::deque<INInteraction> latest;
  std::size_t count = 0;
};

DonationRecord& donationRecord() {
  // Never destroyed: a donation may finish on a pool thread while the
  // process exits.
  static auto* record = new DonationRecord();
  return *record;
}

}  // namespace

void setDonationFailureForTesting(bool fail) { gDonationFails = fail; }
bool donationFailsForTesting() { return gDonationFails; }

void setContentUpdateFailureForTesting(bool fail) { gContentUpdateFails = fail; }
bool contentUpdateFailsForTesting() { return gContentUpdateFails; }

std::vector<INInteraction> donatedInteractionsForTesting() {
  auto& record = donationRecord();
  std::lock_guard lock(record.mutex);
  return {record.latest.begin(), record.latest.end()};
}

std::size_t donationRequestCountForTesting() {
  auto& record = donationRecord();
  std::lock_guard lock(record.mutex);
  return record.count;
}

void resetIntentSettingsForTesting() {
  gDonationFails = false;
  gContentUpdateFails = false;
  auto& record = donationRecord();
  std::lock_guard lock(record.mutex);
  record.latest.clear();
  record.count = 0;
}

void recordDonationRequest(const INInteraction& interaction) {
  auto& record = donationRecord();
  std::lock_guard lock(record.mutex);
  record.latest.push_back(interaction);
  // A push leaves at most one over the limit, so one pop keeps the deque at kRememberedDonations:
  // the 101st push drops the first, while count reaches 101.
  if (record.latest.size() > kRememberedDonations) record.latest.pop_front();
  ++record.count;
}

}  // namespace platform
