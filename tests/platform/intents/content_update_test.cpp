/*
 * Tests contentByUpdatingWithProvider, which turns notification content and a send-message intent
 * into communication content. The fixture builds a group message with an image for the group-name
 * parameter. The tests check that fields carry over, that the intent is taken as a copy, that
 * later copies and requests keep the communication, and that a global test switch makes the update
 * fail.
 */
#include "platform/intents/content_update.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/intents/intent_settings.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/un_error.h"

namespace platform {
namespace {

class ContentUpdate : public ::testing::Test {
 protected:
  // The content's title, body, user info and thread are set here so the tests can check that each
  // one survives the update.
  ContentUpdate() : intent_(makeIntent()) {
    content_.setTitle("Ada");
    content_.setBody("Dinner at eight?");
    content_.setUserInfo(Value::dict({{"id", "n-1"}}));
    content_.setThreadIdentifier("family");
  }

  // Builds a group message: it has a spoken group name, a conversation identifier, and an image
  // tied to the group-name parameter, so the carried intent has several things to compare.
  static INSendMessageIntent makeIntent() {
    INSendMessageIntent intent({}, INOutgoingMessageType::outgoingMessageText, "Dinner at eight?",
                               INSpeakableString("Family"), "conv-42", std::nullopt,
                               INPerson(INPersonHandle("user-7", INPersonHandleType::unknown),
                                        "Ada", nullptr, std::nullopt, std::nullopt));
    intent.setImage(INImage::imageWithURL(Url::fromString("https://example.com/group.png")),
                    INSendMessageIntent::kSpeakableGroupNameParameter);
    return intent;
  }

  UNMutableNotificationContent content_;
  INSendMessageIntent intent_;
};

TEST_F(ContentUpdate, YieldsACommunicationContentKeepingTheOriginal) {
  // The error starts non-null so the test can show that a successful update clears it.
  ErrorPtr error = makeError("stale", 1, "left from before");
  auto updated = contentByUpdatingWithProvider(content_, intent_, &error);
  EXPECT_EQ(error, nullptr);
  // The update returns a base content pointer; the cast shows that its dynamic type is the
  // communication subclass.
  auto communication = std::dynamic_pointer_cast<CommunicationNotificationContent>(updated);
  ASSERT_NE(communication, nullptr);

  EXPECT_EQ(communication->title(), "Ada");
  EXPECT_EQ(communication->body(), "Dinner at eight?");
  EXPECT_EQ(communication->userInfo(), Value::dict({{"id", "n-1"}}));
  EXPECT_EQ(communication->threadIdentifier(), "family");

  const auto& carried = communication->communicationIntent();
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->sender(), intent_.sender());
  EXPECT_EQ(carried->conversationIdentifier(), "conv-42");
  EXPECT_EQ(carried->speakableGroupName()->spokenPhrase(), "Family");
  EXPECT_EQ(carried->imageForParameterNamed("speakableGroupName"),
            intent_.imageForParameterNamed("speakableGroupName"));

  // The update took the intent as it was: a later change to the caller's
  // intent, or to the updated content, reaches neither of the others.
  intent_.setImage(nullptr, INSendMessageIntent::kSpeakableGroupNameParameter);
  // The carried intent still has its image after the caller's copy lost it.
  EXPECT_NE(carried->imageForParameterNamed("speakableGroupName"), nullptr);
  communication->setTitle("Changed");
  EXPECT_EQ(content_.title(), "Ada");
}

// The rolling scheduler copies the updated content once per occurrence and a
// request copies it again: neither copy may drop the communication.
TEST_F(ContentUpdate, CopiesKeepTheCommunication) {
  auto updated = contentByUpdatingWithProvider(content_, intent_, nullptr);
  ASSERT_NE(updated, nullptr);
  // mutableCopy is called through the base type, so the copy must still keep the subclass.
  UNMutableNotificationContentPtr copy = updated->mutableCopy();
  copy->setUserInfo(Value::dict({{"occurrence", 1}}));
  auto request = UNNotificationRequest::requestWithIdentifier("r", copy, nullptr);
  // Both the direct copy and the request's content must be communication content with the replaced
  // user info.
  for (const UNNotificationContent* c : {static_cast<const UNNotificationContent*>(copy.get()),
                                         request->content().get()}) {
    auto communication = dynamic_cast<const CommunicationNotificationContent*>(c);
    ASSERT_NE(communication, nullptr);
    EXPECT_EQ(communication->communicationIntent()->conversationIdentifier(), "conv-42");
    EXPECT_EQ(communication->userInfo(), Value::dict({{"occurrence", 1}}));
  }
  copy->setTitle("Changed");
  // The request holds its own copy, so changing the mutable copy leaves it unchanged.
  EXPECT_EQ(request->content()->title(), "Ada");
}

TEST_F(ContentUpdate, DeviceCanMakeItFail) {
  // This switch is process-wide and stays set until turned off again, which the test does before
  // it ends.
  setContentUpdateFailureForTesting(true);
  ErrorPtr error;
  EXPECT_EQ(contentByUpdatingWithProvider(content_, intent_, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), UNErrorDomain);
  EXPECT_EQ(error->code(), kContentUpdateRefusedErrorCode);
  EXPECT_FALSE(error->localizedDescription().empty());
  // A null error pointer is accepted on the failure path as well.
  EXPECT_EQ(contentByUpdatingWithProvider(content_, intent_, nullptr), nullptr);

  setContentUpdateFailureForTesting(false);
  EXPECT_NE(contentByUpdatingWithProvider(content_, intent_, &error), nullptr);
  EXPECT_EQ(error, nullptr);
}

}  // namespace
}  // namespace platform
