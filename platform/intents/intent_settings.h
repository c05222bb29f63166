// The device's side of the intents stand-in: the switches with which the
// simulated device (or a test) makes the system refuse donations and content
// updates, and the record of what was handed to it for donation.
//
// The switches are read when a call starts, so flipping one affects calls
// made after it. Everything starts cleared in a new process.
//
// Threads: every function may be called on any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/intents/interaction.h"

namespace platform {

void setDonationFailureForTesting(bool fail);
bool donationFailsForTesting();

void setContentUpdateFailureForTesting(bool fail);
bool contentUpdateFailsForTesting();

// Every interaction asked to be donated, oldest first, recorded when
// donateInteractionWithCompletion() is called and whatever its outcome, so a
// caller can tell at once whether it donated. Only the latest
// kRememberedDonations are kept, so a long run does not grow it without end;
// donationRequestCountForTesting() counts them all.
inline constexpr std::size_t kRememberedDonations = 100;
std::vector<INInteraction> donatedInteractionsForTesting();
std::size_t donationRequestCountForTesting();

// Clears both switches and the record.
void resetIntentSettingsForTesting();

// Called by INInteraction.
void recordDonationRequest(const INInteraction& interaction);

}  // namespace platform
