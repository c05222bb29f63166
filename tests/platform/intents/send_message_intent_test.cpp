/*
 * Tests the value types behind a send-message intent: images made from a URL or from bytes, person
 * handles and people, the intent's fields, its per-parameter images, and the identifier strings of
 * the intent classes. People compare by the content of their images, not by pointer, which the
 * intent tests depend on when they compare senders and recipients.
 */
#include "platform/intents/send_message_intent.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/intents/intent_identifiers.h"

namespace platform {
namespace {

// Dereferences the parsed URL without checking, so only well-formed literals may be passed.
Url url(const char* text) { return *Url::fromString(text); }

// Each call builds a new person, so comparisons with it test value equality rather than object
// identity.
INPerson sender(INImagePtr image) {
  return INPerson(INPersonHandle("user-7", INPersonHandleType::unknown), "Ada", std::move(image),
                  std::nullopt, std::nullopt);
}

TEST(INImage, FromURLKeepsTheURLAndNoURLGivesNoImage) {
  auto image = INImage::imageWithURL(url("file:///caches/avatar.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->url(), url("file:///caches/avatar.png"));
  EXPECT_FALSE(image->imageData().has_value());
  // With no URL there is no image at all, not an empty one.
  EXPECT_EQ(INImage::imageWithURL(std::nullopt), nullptr);

  // An image made from bytes keeps the bytes and has no URL, the reverse of the URL case.
  auto fromData = INImage::imageWithData({0x89, 'P', 'N', 'G'});
  ASSERT_NE(fromData, nullptr);
  EXPECT_EQ(fromData->imageData(), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(fromData->url().has_value());
}

TEST(INPerson, HoldsHandleNameAndImage) {
  const INPersonHandle email("ada@example.com", INPersonHandleType::emailAddress);
  EXPECT_EQ(email.value(), "ada@example.com");
  EXPECT_EQ(email.type(), INPersonHandleType::emailAddress);
  // Pins the raw value of phoneNumber, so reordering the enum breaks this.
  EXPECT_EQ(static_cast<int>(INPersonHandleType::phoneNumber), 2);

  auto image = INImage::imageWithURL(url("https://example.com/a.png"));
  const INPerson person(email, "Ada", image, "contact-1", "custom-1");
  EXPECT_EQ(person.personHandle(), email);
  EXPECT_EQ(person.displayName(), "Ada");
  EXPECT_EQ(person.image(), image);
  EXPECT_EQ(person.contactIdentifier(), "contact-1");
  EXPECT_EQ(person.customIdentifier(), "custom-1");

  // Equal images in different objects still make equal people; a different
  // image or none does not.
  EXPECT_EQ(person, INPerson(email, "Ada", INImage::imageWithURL(url("https://example.com/a.png")),
                             "contact-1", "custom-1"));
  EXPECT_NE(person, INPerson(email, "Ada", nullptr, "contact-1", "custom-1"));
  EXPECT_NE(person, INPerson(email, "Ada", INImage::imageWithURL(url("https://example.com/b.png")),
                             "contact-1", "custom-1"));
}

TEST(SendMessageIntent, GroupConversationHoldsWhatWasGiven) {
  auto avatar = INImage::imageWithURL(url("file:///caches/ada.png"));
  // A second participant whose handle reads placeholderId, showing that recipients are kept in the
  // order given.
  const INPerson placeholder(INPersonHandle("placeholderId", INPersonHandleType::unknown), "Ada",
                             avatar, std::nullopt, std::nullopt);
  const INSendMessageIntent intent(
      {sender(avatar), placeholder}, INOutgoingMessageType::outgoingMessageText, "Dinner at eight?",
      INSpeakableString("Family"), "conv-42", std::nullopt, sender(avatar));

  ASSERT_EQ(intent.recipients().size(), 2u);
  // The recipient equals a sender built separately, because people compare by value.
  EXPECT_EQ(intent.recipients()[0], sender(avatar));
  EXPECT_EQ(intent.recipients()[1].personHandle().value(), "placeholderId");
  EXPECT_EQ(intent.outgoingMessageType(), INOutgoingMessageType::outgoingMessageText);
  // Pins the raw value of outgoingMessageText.
  EXPECT_EQ(static_cast<int>(intent.outgoingMessageType()), 1);
  EXPECT_EQ(intent.content(), "Dinner at eight?");
  ASSERT_TRUE(intent.speakableGroupName().has_value());
  EXPECT_EQ(intent.speakableGroupName()->spokenPhrase(), "Family");
  EXPECT_EQ(intent.conversationIdentifier(), "conv-42");
  EXPECT_FALSE(intent.serviceName().has_value());
  EXPECT_EQ(intent.sender(), sender(avatar));
  // EXPECT_STREQ compares the characters, so a copy of the string with the same text would also
  // pass.
  EXPECT_STREQ(intent.intentIdentifier(), INSendMessageIntentIdentifier);
}

TEST(SendMessageIntent, DirectMessageHasNoRecipientsOrGroupName) {
  const INSendMessageIntent intent({}, INOutgoingMessageType::outgoingMessageText, "Hi",
                                   std::nullopt, "conv-1", std::nullopt, sender(nullptr));
  EXPECT_TRUE(intent.recipients().empty());
  EXPECT_FALSE(intent.speakableGroupName().has_value());
  EXPECT_EQ(intent.sender()->image(), nullptr);
}

TEST(SendMessageIntent, ImagesAreKeptPerParameter) {
  INSendMessageIntent intent({}, INOutgoingMessageType::outgoingMessageText, "Hi", std::nullopt,
                             std::nullopt, std::nullopt, sender(nullptr));
  // A parameter with no image set gives null.
  EXPECT_EQ(intent.imageForParameterNamed("speakableGroupName"), nullptr);

  auto group = INImage::imageWithURL(url("https://example.com/group.png"));
  auto other = INImage::imageWithURL(url("https://example.com/other.png"));
  intent.setImage(group, INSendMessageIntent::kSpeakableGroupNameParameter);
  // Any parameter name is accepted, not only the named constant.
  intent.setImage(other, "content");
  EXPECT_EQ(intent.imageForParameterNamed("speakableGroupName"), group);
  EXPECT_EQ(intent.imageForParameterNamed("content"), other);
  EXPECT_EQ(intent.imageForParameterNamed("sender"), nullptr);

  // Setting again replaces the image for that parameter.
  intent.setImage(other, "speakableGroupName");
  EXPECT_EQ(intent.imageForParameterNamed("speakableGroupName"), other);
  // Setting null clears only that parameter; the image for content stays.
  intent.setImage(nullptr, "speakableGroupName");
  EXPECT_EQ(intent.imageForParameterNamed("speakableGroupName"), nullptr);
  EXPECT_EQ(intent.imageForParameterNamed("content"), other);
}

TEST(IntentIdentifiers, NameTheirIntentClasses) {
  // The system reports identifiers by these strings, so they must match
  // exactly for a category to read back what it installed.
  const std::tuple<const char*, const char*> kCases[] = {
      {INStartCallIntentIdentifier, "INStartCallIntent"},
      {INSearchCallHistoryIntentIdentifier, "INSearchCallHistoryIntent"},
      {INSetAudioSourceInCarIntentIdentifier, "INSetAudioSourceInCarIntent"},
      {INSetClimateSettingsInCarIntentIdentifier, "INSetClimateSettingsInCarIntent"},
      {INSetDefrosterSettingsInCarIntentIdentifier, "INSetDefrosterSettingsInCarIntent"},
      {INSetSeatSettingsInCarIntentIdentifier, "INSetSeatSettingsInCarIntent"},
      {INSetProfileInCarIntentIdentifier, "INSetProfileInCarIntent"},
      {INSaveProfileInCarIntentIdentifier, "INSaveProfileInCarIntent"},
      {INStartWorkoutIntentIdentifier, "INStartWorkoutIntent"},
      {INPauseWorkoutIntentIdentifier, "INPauseWorkoutIntent"},
      {INEndWorkoutIntentIdentifier, "INEndWorkoutIntent"},
      {INCancelWorkoutIntentIdentifier, "INCancelWorkoutIntent"},
      {INResumeWorkoutIntentIdentifier, "INResumeWorkoutIntent"},
      {INSetRadioStationIntentIdentifier, "INSetRadioStationIntent"},
      {INSendMessageIntentIdentifier, "INSendMessageIntent"},
      {INSearchForMessagesIntentIdentifier, "INSearchForMessagesIntent"},
      {INSetMessageAttributeIntentIdentifier, "INSetMessageAttributeIntent"},
      {INSendPaymentIntentIdentifier, "INSendPaymentIntent"},
      {INRequestPaymentIntentIdentifier, "INRequestPaymentIntent"},
      {INSearchForPhotosIntentIdentifier, "INSearchForPhotosIntent"},
      {INStartPhotoPlaybackIntentIdentifier, "INStartPhotoPlaybackIntent"},
      {INListRideOptionsIntentIdentifier, "INListRideOptionsIntent"},
      {INRequestRideIntentIdentifier, "INRequestRideIntent"},
      {INGetRideStatusIntentIdentifier, "INGetRideStatusIntent"},
  };
  // Each pair is unpacked into the constant and the class name it must spell.
  for (const auto& [constant, expected] : kCases) {
    EXPECT_STREQ(constant, expected);
  }
}

}  // namespace
}  // namespace platform
