/*
 * Checks how generateSenderIntentForCommunicationNotification turns a communication dictionary
 * into a send-message intent with a sender, optional group recipients and images. The fixture
 * writes face.png into the bundle in SetUp. info() builds a base dictionary whose sender avatar
 * names that file, then lays each test's extra keys over it. The tests cover a lone sender, a
 * named group that adds a placeholder recipient, a web avatar fetched into the caches, images that
 * fail to resolve, and mistyped values that count as absent.
 */
#include "notifications/core/communication_intent.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/notifications/core/media_fixture.h"

namespace {

using ChimelyCoreUtil::generateSenderIntentForCommunicationNotification;
using platform::INOutgoingMessageType;
using platform::INPersonHandleType;
using platform::INSendMessageIntent;
using platform::Value;

class CommunicationIntent : public calm::test::MediaTest {
 protected:
  Value info(Value extra = Value::dict()) {
    Value result = Value::dict(
        {{"sender",
          Value::dict({{"id", "user-7"}, {"displayName", "Ada"}, {"avatar", "face.png"}})},
         {"body", "Hello"},
         {"conversationId", "conv-1"}});
    // Extra keys replace base keys whole at the top level, so a sender passed in extra drops the
    // base sender's displayName and avatar rather than merging with them.
    for (const auto& [key, value] : extra.dictionary()) result.set(key, value);
    return result;
  }
  // Keeping the path written here lets tests compare the sender image's file path with the bundle
  // copy.
  void SetUp() override { face_ = bundleFile("face.png", calm::test::pngBody()); }
  std::filesystem::path face_;
};

// A groupAvatar without a groupName still yields a group image, but no recipients and no speakable
// group name.
TEST_F(CommunicationIntent, WithoutGroupTheSenderStandsAlone) {
  const auto intent = generateSenderIntentForCommunicationNotification(
      info(Value::dict({{"groupAvatar", "https://example.com/group.png"}})));

  ASSERT_TRUE(intent);
  EXPECT_TRUE(intent->recipients().empty());
  EXPECT_FALSE(intent->speakableGroupName());
  EXPECT_EQ(intent->outgoingMessageType(), INOutgoingMessageType::outgoingMessageText);
  EXPECT_EQ(intent->content(), "Hello");
  EXPECT_EQ(intent->conversationIdentifier(), "conv-1");
  EXPECT_FALSE(intent->serviceName());

  ASSERT_TRUE(intent->sender());
  const platform::INPerson& sender = *intent->sender();
  // The id string becomes a handle of unknown type.
  EXPECT_EQ(sender.personHandle(), platform::INPersonHandle("user-7", INPersonHandleType::unknown));
  EXPECT_EQ(sender.displayName(), "Ada");
  ASSERT_TRUE(sender.image());
  EXPECT_EQ(sender.image()->url()->filePath(), face_);
  EXPECT_FALSE(sender.contactIdentifier());
  EXPECT_FALSE(sender.customIdentifier());

  // The group avatar is parsed, never fetched or looked up.
  const auto groupImage =
      intent->imageForParameterNamed(INSendMessageIntent::kSpeakableGroupNameParameter);
  ASSERT_TRUE(groupImage);
  EXPECT_EQ(groupImage->url()->absoluteString(), "https://example.com/group.png");
}

// With groupName set, recipients become the sender followed by a placeholder with the fixed handle
// placeholderId, which copies the sender's displayName and image; with no groupAvatar there is no
// group image.
TEST_F(CommunicationIntent, GroupAddsThePlaceholderRecipient) {
  const auto intent =
      generateSenderIntentForCommunicationNotification(info(Value::dict({{"groupName", "Team"}})));

  ASSERT_TRUE(intent->speakableGroupName());
  EXPECT_EQ(intent->speakableGroupName()->spokenPhrase(), "Team");
  ASSERT_EQ(intent->recipients().size(), 2u);
  EXPECT_EQ(intent->recipients()[0], *intent->sender());
  const platform::INPerson& placeholder = intent->recipients()[1];
  EXPECT_EQ(placeholder.personHandle(),
            platform::INPersonHandle("placeholderId", INPersonHandleType::unknown));
  EXPECT_EQ(placeholder.displayName(), "Ada");
  EXPECT_EQ(placeholder.image(), intent->sender()->image());
  EXPECT_FALSE(intent->imageForParameterNamed(INSendMessageIntent::kSpeakableGroupNameParameter));
}

TEST_F(CommunicationIntent, WebAvatarIsDownloadedIntoTheCaches) {
  server.setRoute("/face.jpg", calm::test::mediaRoute(calm::test::jpegBody(200)));
  Value communication = info(Value::dict({{"groupName", "Team"}}));
  // The sender is replaced whole here, so it has an id and a web avatar but no displayName.
  communication.mutableDictionary().set(
      "sender", Value::dict({{"id", "u"}, {"avatar", server.url("/face.jpg")}}));

  const auto intent = generateSenderIntentForCommunicationNotification(communication);

  ASSERT_TRUE(intent->sender()->image());
  const platform::Url avatar = *intent->sender()->image()->url();
  EXPECT_EQ(avatar.filePath().parent_path(), caches());
  EXPECT_EQ(avatar.pathExtension(), "jpg");
  // The placeholder reuses the sender's image, so the single request counted below serves both.
  EXPECT_EQ(intent->recipients()[1].image(), intent->sender()->image());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CommunicationIntent, MissingOrUnresolvedImagesGiveNone) {
  const struct {
    const char* name;
    Value sender;
    Value groupAvatar;
  } cases[] = {
      {"no avatar", Value::dict({{"id", "u"}}), Value()},
      {"avatar not in the bundle", Value::dict({{"avatar", "nobody.png"}}), Value("not a url")},
      {"avatar not a string", Value::dict({{"avatar", 3}}), Value(3)},
  };
  for (const auto& c : cases) {
    // groupName is set in every case so that recipients()[1], the placeholder, exists to be
    // checked.
    Value communication = info(Value::dict({{"groupName", "Team"}, {"sender", c.sender}}));
    communication.set("groupAvatar", c.groupAvatar);
    const auto intent = generateSenderIntentForCommunicationNotification(communication);
    EXPECT_FALSE(intent->sender()->image()) << c.name;
    EXPECT_FALSE(intent->recipients()[1].image()) << c.name;
    EXPECT_FALSE(intent->imageForParameterNamed(INSendMessageIntent::kSpeakableGroupNameParameter))
        << c.name;
  }
}

// Without a sender key the intent still has a sender, with an empty handle value and no display
// name; a numeric groupName adds no group.
TEST_F(CommunicationIntent, MistypedOrMissingValuesCountAsAbsent) {
  const auto intent = generateSenderIntentForCommunicationNotification(
      Value::dict({{"groupName", 5}, {"body", Value::null()}, {"conversationId", 1}}));

  EXPECT_TRUE(intent->recipients().empty());
  EXPECT_FALSE(intent->speakableGroupName());
  EXPECT_FALSE(intent->content());
  EXPECT_FALSE(intent->conversationIdentifier());
  EXPECT_EQ(intent->outgoingMessageType(), INOutgoingMessageType::outgoingMessageText);
  ASSERT_TRUE(intent->sender());
  EXPECT_FALSE(intent->sender()->personHandle().value());
  EXPECT_FALSE(intent->sender()->displayName());
}

}  // namespace
