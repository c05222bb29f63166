// INInteraction: an intent together with its response and direction, which
// the application donates so the system learns who it talks with (the system
// then shows and suggests conversations with these people).
//
// Threads: build and configure on any one thread. donateInteractionWithCompletion()
// may be called on any thread; its completion runs later on a global queue,
// never inside the call. The interaction is copied into the donation, so it may
// be destroyed while the donation is under way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/error.h"
#include "platform/intents/intent.h"

namespace platform {

// The platform's numbering.
enum class INInteractionDirection : std::int64_t {
  unspecified = 0,
  outgoing = 1,
  incoming = 2,
};

// Errors of donation, in the platform's domain and codes.
inline constexpr const char* INIntentErrorDomain = "IntentsErrorDomain";
inline constexpr std::int64_t INIntentErrorInteractionOperationNotSupported = 1900;
inline constexpr std::int64_t INIntentErrorDonatingInteraction = 1901;

class INInteraction {
 public:
  // `response` may be nullptr: an interaction made before the intent was
  // answered.
  INInteraction(std::shared_ptr<const INIntent> intent,
                std::shared_ptr<const INIntentResponse> response);

  const std::shared_ptr<const INIntent>& intent() const { return intent_; }
  const std::shared_ptr<const INIntentResponse>& intentResponse() const { return response_; }

  INInteractionDirection direction() const { return direction_; }
  void setDirection(INInteractionDirection direction) { direction_ = direction; }

  // Hands the interaction to the system. `completion` (may be empty) gets
  // nullptr once the system has taken it, or an error in INIntentErrorDomain
  // when there is no intent or the device refuses donations
  // (intent_settings.h).
  void donateInteractionWithCompletion(std::function<void(ErrorPtr)> completion) const;

 private:
  std::shared_ptr<const INIntent> intent_;
  std::shared_ptr<const INIntentResponse> response_;
  INInteractionDirection direction_ = INInteractionDirection::unspecified;
};

}  // namespace platform
