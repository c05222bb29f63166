/*
 * Keeps one process-wide audio session. setCategory changes its category only when the name equals
 * one of the six known constants and the refusal switch is off. Every read and write of the
 * category and the switch goes through mutex_.
 */
#include "platform/avfaudio/audio_session.h"

#include <array>
#include <string_view>

namespace platform {
namespace {

bool isKnownCategory(std::string_view category) {
  // Compared by content, so any string equal to a constant's text passes, not only the constant
  // itself.
  static constexpr std::array<std::string_view, 6> kCategories = {
      AVAudioSessionCategoryAmbient,       AVAudioSessionCategorySoloAmbient,
      AVAudioSessionCategoryPlayback,      AVAudioSessionCategoryRecord,
      AVAudioSessionCategoryPlayAndRecord, AVAudioSessionCategoryMultiRoute,
  };
  for (std::string_view known : kCategories) {
    if (category == known) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
  static const std::shared_ptr<AVAudioSession> instance(new AVAudioSession());
  return instance;
}

bool AVAudioSession::setCategory(const AVAudioSessionCategory& category, ErrorPtr* error) {
  ErrorPtr failure;
  {
    std::lock_guard lock(mutex_);
    // Refusal is checked before the name, so while the switch is set even an unknown category gets
    // the insufficient-priority error.
    if (refusesCategory_) {
      failure = makeError(NSOSStatusErrorDomain, AVAudioSessionErrorCodeInsufficientPriority,
                          "The audio session could not take the category " + category +
                              ": another session has priority.");
    } else if (!isKnownCategory(category)) {
      failure = makeError(NSOSStatusErrorDomain, AVAudioSessionErrorCodeBadParam,
                          "The audio session has no category named \"" + category + "\".");
    } else {
      category_ = category;
    }
  }
  // The error is built under the lock but handed out after it. On success *error is overwritten
  // with an empty ErrorPtr.
  if (error) *error = failure;
  return !failure;
}

AVAudioSessionCategory AVAudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

void AVAudioSession::setRefusesCategoryForTesting(bool refuses) {
  std::lock_guard lock(mutex_);
  refusesCategory_ = refuses;
}

}  // namespace platform
