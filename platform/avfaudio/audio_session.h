// AVAudioSession: how the application's sound mixes with the rest of the
// device. The application sets a category once at launch; the device can be
// made to refuse it, as a real one does when another session holds priority.
//
// A new session is in the solo-ambient category, the platform's default.
//
// Threads: sharedInstance() and every method may be called on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/error.h"

namespace platform {

using AVAudioSessionCategory = std::string;

inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient =
    "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord =
    "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionCategoryMultiRoute = "AVAudioSessionCategoryMultiRoute";

// Refusals carry a four-character status code, as the platform's do.
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
// '!pri': another session holds priority (what the device's refusal reports).
inline constexpr std::int64_t AVAudioSessionErrorCodeInsufficientPriority = 0x21707269;
// -50: a category the session does not know.
inline constexpr std::int64_t AVAudioSessionErrorCodeBadParam = -50;

class AVAudioSession {
 public:
  static std::shared_ptr<AVAudioSession> sharedInstance();

  // Returns false and leaves the category unchanged when the category is not
  // one of the constants above or the device refuses; *error (when given)
  // then gets an error in NSOSStatusErrorDomain.
  bool setCategory(const AVAudioSessionCategory& category, ErrorPtr* error);
  AVAudioSessionCategory category() const;

  // The device's switch: while set, every setCategory() is refused.
  void setRefusesCategoryForTesting(bool refuses);

 private:
  AVAudioSession() = default;

  mutable std::mutex mutex_;
  AVAudioSessionCategory category_ = AVAudioSessionCategorySoloAmbient;
  bool refusesCategory_ = false;
};

}  // namespace platform
