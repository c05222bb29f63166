#include "platform/intents/interaction.h"

#include <utility>

#include "platform/dispatch/queue.h"
#include "platform/intents/intent_settings.h"

namespace platform {

INInteraction::INInteraction(std::shared_ptr<const INIntent> intent,
                             std::shared_ptr<const INIntentResponse> response)
    : intent_(std::move(intent)), response_(std::move(response)) {}

void INInteraction::donateInteractionWithCompletion(
    std::function<void(ErrorPtr)> completion) const {
  recordDonationRequest(*this);
  // The outcome is decided now, so a device setting changed after the call
  // does not reach a donation already under way.
  ErrorPtr error;
  if (!intent_) {
    error = makeError(INIntentErrorDomain, INIntentErrorInteractionOperationNotSupported,
                      "The interaction has no intent to donate.");
  } else if (donationFailsForTesting()) {
    error = makeError(INIntentErrorDomain, INIntentErrorDonatingInteraction,
                      "The system could not donate the interaction.");
  }
  dispatch::async(dispatch::globalQueue(),
                  [completion = std::move(completion), error = std::move(error)] {
                    if (completion) completion(error);
                  });
}

}  // namespace platform
