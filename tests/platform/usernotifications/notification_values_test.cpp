/*
 * Checks the notification value types: sound factories, copying and defaults of notification
 * content, attachment checks against files written on a temporary device, and the next fire dates
 * of triggers. Most tests are table-driven, with each Case row pairing an input with its expected
 * result and one loop checking every row. The attachment tests share a fixture that writes files
 * under media/ on its own TempDevice, and gtest builds a new fixture for each test. The trigger
 * tests replace the global clock and time zone through environment, then put the clock back and
 * leave the zone at UTC.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/environment.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/un_error.h"
#include "tests/support/temp_device.h"

namespace platform {
namespace {

using namespace std::string_literals;

// A sound is default exactly when it has no name, whether or not it is critical. The last two rows
// show clamping: a volume of 3.0 comes back as 1.0 and -1.0 comes back as 0.0, so a stored volume
// stays between 0 and 1. A sound made without a volume reports none rather than a number.
TEST(UNNotificationSound, FactoriesCarryNameCriticalityAndClampedVolume) {
  struct Case {
    UNNotificationSoundPtr sound;
    std::optional<std::string> name;
    bool critical;
    std::optional<float> volume;
  };
  const Case cases[] = {
      {UNNotificationSound::defaultSound(), std::nullopt, false, std::nullopt},
      {UNNotificationSound::defaultCriticalSound(), std::nullopt, true, std::nullopt},
      {UNNotificationSound::defaultCriticalSoundWithAudioVolume(0.5f), std::nullopt, true, 0.5f},
      {UNNotificationSound::soundNamed("bell.caf"), "bell.caf", false, std::nullopt},
      {UNNotificationSound::criticalSoundNamed("bell.caf"), "bell.caf", true, std::nullopt},
      {UNNotificationSound::criticalSoundNamed("bell.caf", 3.0f), "bell.caf", true, 1.0f},
      {UNNotificationSound::criticalSoundNamed("bell.caf", -1.0f), "bell.caf", true, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sound->name(), c.name);
    EXPECT_EQ(c.sound->isDefault(), !c.name.has_value());
    EXPECT_EQ(c.sound->isCritical(), c.critical);
    EXPECT_EQ(c.sound->volume(), c.volume);
  }
}

// The request is built before the content is edited, yet it still reports the first title and user
// info, so it holds its own snapshot rather than the mutable object. mutableCopy gives a copy that
// later edits to the original do not reach, and the reverse also holds.
TEST(UNNotificationContent, CopiesAreIndependentAndRequestsKeepTheirOwn) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setTitle("first");
  content->setUserInfo(Value::dict({{"k", 1}}));
  auto request = UNNotificationRequest::requestWithIdentifier("a", content, nullptr);

  auto copy = content->mutableCopy();
  copy->setTitle("copy");
  content->setTitle("changed");
  content->setUserInfo(Value::dict({{"k", 2}}));

  EXPECT_EQ(copy->title(), "copy");
  EXPECT_EQ(request->content()->title(), "first");
  EXPECT_EQ(request->content()->userInfo(), Value::dict({{"k", 1}}));
}

// A user info that is not a dictionary is replaced by an empty dictionary. A request built with
// null content still returns a content object whose title is empty.
TEST(UNNotificationContent, DefaultsAndNonDictionaryUserInfo) {
  UNMutableNotificationContent content;
  EXPECT_EQ(content.interruptionLevel(), UNNotificationInterruptionLevel::Active);
  EXPECT_FALSE(content.badge().has_value());
  EXPECT_EQ(content.sound(), nullptr);
  content.setUserInfo(Value("not a dictionary"));
  EXPECT_EQ(content.userInfo(), Value::dict());
  EXPECT_EQ(UNNotificationRequest::requestWithIdentifier("x", nullptr, nullptr)->content()->title(),
            "");
}

// Writes test files under media/ on the fixture's device and wraps attachmentWithIdentifier with
// the fixed identifier "id", so each case varies only the path and the options.
class AttachmentTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    return device_.writeFile("media/" + name, bytes);
  }
  // Writes head first, then resize_file grows the file to size bytes with zero bytes. A file can
  // therefore start with image bytes and still exceed a size limit.
  std::filesystem::path sized(const std::string& name, std::uintmax_t size,
                              const std::string& head = "") {
    auto path = file(name, head);
    std::filesystem::resize_file(path, size);
    return path;
  }
  UNNotificationAttachmentPtr attach(const std::filesystem::path& path, ErrorPtr* error,
                                     const Value& options = Value::dict()) {
    return UNNotificationAttachment::attachmentWithIdentifier("id", Url::fileURL(path), options,
                                                              error);
  }

  // Holds the temporary device whose directory receives every file a test writes.
  calm::test::TempDevice device_;
};

// Byte prefixes used as file contents, so the tests can show that contents do not decide the type.
const std::string kPng = "\x89PNG\r\n\x1A\n0000";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jfif";

// The type comes from the extension in any letter case, or from a type hint in the options. The
// c.wav row holds kPng bytes yet comes out as audio. The g.mp4 row shows a hint the system does
// not show being passed over in favour of the extension.
TEST_F(AttachmentTest, AcceptsKnownTypesByExtensionOrHint) {
  struct Case {
    std::filesystem::path path;
    Value options;
    std::string type;
  };
  const Case cases[] = {
      {file("a.png", kPng), Value::dict(), "public.png"},
      // The bytes are not looked at, as on the phone.
      {file("b.JPG", "plain bytes"), Value::dict(), "public.jpeg"},  // extension, any case
      {file("c.wav", kPng), Value::dict(), "com.microsoft.waveform-audio"},
      {file("e", "no magic here"),
       Value::dict({{UNNotificationAttachmentOptionsTypeHintKey, "public.mp3"}}), "public.mp3"},
      // A hint the system knows comes before the extension; one it does not
      // is passed over.
      {file("f.dat", kJpeg),
       Value::dict({{UNNotificationAttachmentOptionsTypeHintKey, "public.jpeg"}}), "public.jpeg"},
      {file("g.mp4",
            "\0\0\0\x18"
            "ftypisom"s),
       Value::dict({{UNNotificationAttachmentOptionsTypeHintKey, "public.plain-text"}}),
       "public.mpeg-4"},
  };
  for (const Case& c : cases) {
    ErrorPtr error;
    auto attachment = attach(c.path, &error, c.options);
    // Stops on a null result, because the checks below call through attachment; the message names
    // the failing path and the error text.
    ASSERT_NE(attachment, nullptr) << c.path << ": " << error->localizedDescription();
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(attachment->type(), c.type) << c.path;
    EXPECT_EQ(attachment->identifier(), "id");
    EXPECT_EQ(attachment->url(), Url::fileURL(c.path));
    // The options come back as given, type hint included.
    EXPECT_EQ(attachment->options(), c.options);
  }
}

// A missing path, a directory, or a URL that is not a file gives InvalidURL. An extension with no
// shown type gives UnrecognizedType even when the bytes are an image's. A zero-byte file, or one a
// byte over its kind's limit, gives InvalidFileSize.
TEST_F(AttachmentTest, RefusesWhatTheSystemWouldNotShow) {
  // A directory named like an image, so the refusal comes from it not being a file rather than
  // from its name.
  std::filesystem::create_directories(device_.path("media/folder.png"));
  struct Case {
    // Optional because Url::fromString may fail; the loop asserts that every row parsed.
    std::optional<Url> url;
    std::int64_t code;
  };
  const Case cases[] = {
      {Url::fileURL(device_.path("media/missing.png")), UNErrorCodeAttachmentInvalidURL},
      {Url::fileURL(device_.path("media/folder.png")), UNErrorCodeAttachmentInvalidURL},
      {Url::fromString("https://example.invalid/a.png"), UNErrorCodeAttachmentInvalidURL},
      {Url::fileURL(file("notes.txt", "hello")), UNErrorCodeAttachmentUnrecognizedType},
      // Image bytes under a name the system does not show.
      {Url::fileURL(file("x.txt", kPng)), UNErrorCodeAttachmentUnrecognizedType},
      {Url::fileURL(file("photo", kJpeg)), UNErrorCodeAttachmentUnrecognizedType},
      {Url::fileURL(file("empty.png", "")), UNErrorCodeAttachmentInvalidFileSize},
      {Url::fileURL(sized("big.png", UNNotificationAttachment::kMaxImageBytes + 1, kPng)),
       UNErrorCodeAttachmentInvalidFileSize},
      {Url::fileURL(sized("long.mp3", UNNotificationAttachment::kMaxAudioBytes + 1)),
       UNErrorCodeAttachmentInvalidFileSize},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.url);
    ErrorPtr error;
    EXPECT_EQ(
        UNNotificationAttachment::attachmentWithIdentifier("id", *c.url, Value::dict(), &error),
        nullptr)
        << c.url->absoluteString();
    ASSERT_NE(error, nullptr) << c.url->absoluteString();
    EXPECT_EQ(error->domain(), UNErrorDomain);
    EXPECT_EQ(error->code(), c.code) << c.url->absoluteString();
  }
}

// A file of exactly kMaxImageBytes is accepted, so the bound is inclusive. An mp4 of twice that
// size also passes, so video has its own limit, larger than the one for images.
TEST_F(AttachmentTest, LimitsAreInclusiveAndPerKind) {
  ErrorPtr error;
  EXPECT_NE(attach(sized("max.png", UNNotificationAttachment::kMaxImageBytes, kPng), &error),
            nullptr);
  // A video may be larger than any image.
  EXPECT_NE(attach(sized("clip.mp4", UNNotificationAttachment::kMaxImageBytes * 2), &error),
            nullptr);
}

// An empty identifier is replaced with a generated one. Its length of 36 is the usual text form of
// a UUID: 32 hex digits and four hyphens.
TEST_F(AttachmentTest, EmptyIdentifierGetsAUuid) {
  ErrorPtr error;
  auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
      "", Url::fileURL(file("a.png", kPng)), Value::dict(), &error);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->identifier().size(), 36u);
}

// Fixes the clock with a ManualClock and sets the zone to UTC, so each expected date is plain
// arithmetic from that start.
TEST(UNNotificationTrigger, NextTriggerDates) {
  auto previous = environment::clock();
  environment::setClock(std::make_shared<ManualClock>(1717243200));  // 2024-06-01 12:00 UTC
  environment::setTimeZone("UTC");

  EXPECT_EQ(
      UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(90, false)->nextTriggerDate(),
      1717243200 + 90);
  // A repeating interval of 30 s has no next date, which matches the center refusing repeating
  // intervals under 60 s.
  EXPECT_EQ(UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(30, true)->nextTriggerDate(),
            std::nullopt);
  // Only the hour is set. The clock stands at 12:00, so the next 09:00 is the following morning,
  // 21 hours later (12 + 21 = 33, which is 09:00 one day on).
  EXPECT_EQ(UNCalendarNotificationTrigger::triggerWithDateMatchingComponents({.hour = 9}, true)
                ->nextTriggerDate(),
            1717243200 + 21 * 3600);  // tomorrow 09:00
  // A fully set date that lies before the clock never comes, so the result is nullopt rather than
  // that past instant.
  EXPECT_EQ(UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
                {.year = 2020, .month = 1, .day = 1}, false)
                ->nextTriggerDate(),
            std::nullopt);
  // Restores the saved clock; the time zone stays at UTC.
  environment::setClock(previous);
}

// Components with a zone name one instant wherever the device is; without
// one they follow the device's wall clock.
TEST(UNNotificationTrigger, ComponentsWithAZoneMatchInThatZone) {
  const double noonUtc = 1717243200;  // 2024-06-01 12:00 UTC
  // With timeZone set, 09:00 UTC the next day is 21 hours after noon UTC in every device zone.
  const DateComponents utcNine{.year = 2024, .month = 6, .day = 2, .hour = 9, .timeZone = "UTC"};
  DateComponents localNine = utcNine;
  // The same fields without a zone, so the expected instant is whatever Calendar for the device
  // zone finds next after noon.
  localNine.timeZone.reset();
  for (const char* deviceZone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(deviceZone);
    environment::setTimeZone(deviceZone);
    EXPECT_EQ(UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(utcNine, false)
                  ->nextTriggerDateAfter(noonUtc),
              noonUtc + 21 * 3600);
    EXPECT_EQ(UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(localNine, false)
                  ->nextTriggerDateAfter(noonUtc),
              Calendar(deviceZone).nextDateAfter(noonUtc, localNine));
  }
  // Leaves the device zone at UTC for the tests that follow.
  environment::setTimeZone("UTC");
}

}  // namespace
}  // namespace platform
