/*
 * Tests the process-wide audio session: it starts in the solo-ambient category and accepts known
 * categories. A reported error is cleared on success. When told to refuse, it reports an
 * OSStatus-domain error with the insufficient-priority code and keeps its category. An unknown
 * name is rejected with the bad-param code.
 */
#include "platform/avfaudio/audio_session.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The shared session lives as long as the process: each test leaves it as a
// new process has it.
class AudioSession : public ::testing::Test {
 protected:
  // The refusal switch is cleared before the category is restored, or the restore itself would be
  // refused.
  void TearDown() override {
    const auto session = AVAudioSession::sharedInstance();
    session->setRefusesCategoryForTesting(false);
    session->setCategory(AVAudioSessionCategorySoloAmbient, nullptr);
  }
};

TEST_F(AudioSession, SharedInstanceIsOneSessionStartingSoloAmbient) {
  auto session = AVAudioSession::sharedInstance();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session, AVAudioSession::sharedInstance());
  EXPECT_EQ(session->category(), AVAudioSessionCategorySoloAmbient);
}

TEST_F(AudioSession, SetsPlaybackWithoutError) {
  auto session = AVAudioSession::sharedInstance();
  // A stale error is passed in on purpose, so the test can check that success overwrites it with
  // null.
  ErrorPtr error = makeError("stale", 1, "left from before");
  EXPECT_TRUE(session->setCategory(AVAudioSessionCategoryPlayback, &error));
  EXPECT_EQ(error, nullptr);
  // The check uses the literal string, to pin the value the Playback constant holds.
  EXPECT_EQ(session->category(), "AVAudioSessionCategoryPlayback");
  EXPECT_TRUE(session->setCategory(AVAudioSessionCategoryAmbient, nullptr));
  EXPECT_EQ(session->category(), AVAudioSessionCategoryAmbient);
}

TEST_F(AudioSession, RefusalReportsAnOSStatusErrorAndKeepsTheCategory) {
  auto session = AVAudioSession::sharedInstance();
  // From here every setCategory call fails until the switch is turned off.
  session->setRefusesCategoryForTesting(true);
  ErrorPtr error;
  EXPECT_FALSE(session->setCategory(AVAudioSessionCategoryPlayback, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "NSOSStatusErrorDomain");
  EXPECT_EQ(error->code(), AVAudioSessionErrorCodeInsufficientPriority);
  EXPECT_EQ(session->category(), AVAudioSessionCategorySoloAmbient);
  // No place for the error is fine too.
  EXPECT_FALSE(session->setCategory(AVAudioSessionCategoryPlayback, nullptr));

  session->setRefusesCategoryForTesting(false);
  // The error left by the refusal is cleared by this success.
  EXPECT_TRUE(session->setCategory(AVAudioSessionCategoryPlayback, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(session->category(), AVAudioSessionCategoryPlayback);
}

TEST_F(AudioSession, RefusesAnUnknownCategory) {
  auto session = AVAudioSession::sharedInstance();
  ErrorPtr error;
  // "Playback" is not a category name the session accepts, so it fails even though refusal is off.
  EXPECT_FALSE(session->setCategory("Playback", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(error->code(), AVAudioSessionErrorCodeBadParam);
  EXPECT_EQ(session->category(), AVAudioSessionCategorySoloAmbient);
}

}  // namespace
}  // namespace platform
