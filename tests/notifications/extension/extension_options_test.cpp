/*
 * Exercises how the extension helper reads chimely_options and rebuilds the content. Cases cover
 * missing and unusable options, dictionaries against the same JSON text, defaults taken from the
 * incoming content and request, and communication notifications with their intent and donation.
 * Most tests call populateNotificationContent and read the fixture's HandedBack and captured log
 * lines. The last test drives ChimelyCoreExtensionRequestContext directly to check that delivery
 * happens only once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "notifications/extension/extension_helper.h"
#include "notifications/extension/extension_request_context.h"
#include "platform/foundation/json.h"
#include "platform/intents/content_update.h"
#include "platform/intents/intent_settings.h"
#include "tests/notifications/extension/extension_fixture.h"
#include "tests/support/main_loop.h"

namespace calm::test {
namespace {

using platform::Value;

Value json(const char* text) { return platform::json::read(std::string_view(text)); }

// The content has no chimely_options key at all. The same object comes back on the calling thread,
// before the call returns, with nothing logged.
TEST_F(ExtensionTest, WithoutOptionsTheContentComesBackUnchangedOnTheCallingThread) {
  auto content = std::make_shared<platform::UNMutableNotificationContent>();
  content->setTitle("Plain");
  content->setUserInfo(Value::dict({{"aps", Value::dict()}}));
  ChimelyExtensionHelper::populateNotificationContent(content, handedBack.handler());
  ASSERT_EQ(handedBack.count(), 1u) << "handed back before the call returns";
  EXPECT_EQ(handedBack.wait(), content);
  EXPECT_EQ(handedBack.thread(), std::this_thread::get_id());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ExtensionTest, UnusableOptionsGiveTheContentBackUnchanged) {
  struct Case {
    Value options;
    const char* message;
  };
  // A number or null is neither a dictionary nor a string. Strings that parse to a non-dictionary
  // name the parsed type, and truncated JSON and a 0xFF byte have their own messages. Empty
  // options in either form return the content untouched and silently.
  const Case cases[] = {
      {Value(42),
       "ChimelyCoreExtensionHelper: Ignoring chimely_options because it is not a "
       "dictionary or JSON string: NSNumber"},
      {Value::null(),
       "ChimelyCoreExtensionHelper: Ignoring chimely_options because it is not a "
       "dictionary or JSON string: NSNull"},
      {Value("42"),
       "ChimelyCoreExtensionHelper: Ignoring chimely_options JSON because it is not "
       "a dictionary: NSNumber"},
      {Value("[1, 2]"),
       "ChimelyCoreExtensionHelper: Ignoring chimely_options JSON because it is "
       "not a dictionary: NSArray"},
      {Value("{\"title\": "), "ChimelyCoreExtensionHelper: Could not parse chimely_options JSON: "},
      {Value(std::string("{\"title\": \"\xFF\"}")),
       "ChimelyCoreExtensionHelper: Could not decode chimely_options string as UTF-8"},
      {Value::dict(), nullptr},
      {Value("{}"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.description());
    // Logs are cleared per case so each count covers only that case.
    logs.clear();
    HandedBack back;
    auto content = incoming(c.options);
    ChimelyExtensionHelper::populateNotificationContent(content, back.handler());
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back.wait(), content);
    if (c.message) {
      EXPECT_EQ(logs.countContaining(c.message), 1u);
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

TEST_F(ExtensionTest, AJsonStringBehavesLikeTheSameDictionary) {
  const char* text =
      R"({"title": "Own title", "subtitle": "Sub", "body": "Own body", "data": {"k": "v"},
          "remote": false, "ios": {"threadId": "chat", "badgeCount": 3}})";
  HandedBack fromDictionary;
  HandedBack fromString;
  ChimelyExtensionHelper::populateNotificationContent(incoming(json(text)),
                                                      fromDictionary.handler());
  ChimelyExtensionHelper::populateNotificationContent(incoming(Value(text)), fromString.handler());
  const auto a = fromDictionary.wait();
  const auto b = fromString.wait();
  ASSERT_TRUE(a && b);
  for (const auto& content : {a, b}) {
    EXPECT_EQ(content->title(), "Own title");
    EXPECT_EQ(content->subtitle(), "Sub");
    EXPECT_EQ(content->body(), "Own body");
    EXPECT_EQ(content->threadIdentifier(), "chat");
    EXPECT_EQ(content->badge(), 3);
    EXPECT_EQ(content->userInfo()["k"], Value("v"));
    // The incoming "aps" payload is dropped, while the keys under "data" land at the top of
    // userInfo.
    EXPECT_TRUE(content->userInfo()["aps"].isNil()) << "the payload is not carried over";
    // Options saying "remote": false still come out carried as true.
    EXPECT_EQ(carried(content)["remote"], Value(true));
  }
  EXPECT_EQ(a->userInfo(), b->userInfo());
}

TEST_F(ExtensionTest, MissingKeysComeFromTheIncomingContentAndTheRequest) {
  // A request with identifier "push-1", used to fill "id" when the options have none.
  const auto request = platform::UNNotificationRequest::requestWithIdentifier(
      "push-1", std::make_shared<platform::UNNotificationContent>(), nullptr);
  struct Case {
    const char* options;
    bool withRequest;
    const char* incomingTitle;
    Value title, body, id;
  };
  // Without a request, "id" stays nil. An empty incoming title leaves "title" nil rather than an
  // empty string, while the body still comes from the incoming content.
  const Case cases[] = {
      {R"({"subtitle": "s"})", true, "Push title", "Push title", "Push body", "push-1"},
      {R"({"title": "T", "body": "B", "id": "mine"})", true, "Push title", "T", "B", "mine"},
      {R"({"subtitle": "s"})", false, "Push title", "Push title", "Push body", Value()},
      {R"({"subtitle": "s"})", false, "", Value(), "Push body", Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    HandedBack back;
    auto content = incoming(json(c.options), c.incomingTitle);
    if (c.withRequest) {
      ChimelyExtensionHelper::populateNotificationContent(request, content, back.handler());
    } else {
      ChimelyExtensionHelper::populateNotificationContent(content, back.handler());
    }
    const Value options = carried(back.wait());
    EXPECT_EQ(options["title"], c.title);
    EXPECT_EQ(options["body"], c.body);
    EXPECT_EQ(options["id"], c.id);
    // "data" defaults to an empty dictionary when the options have none.
    EXPECT_EQ(options["data"], Value::dict());
    EXPECT_EQ(options["remote"], Value(true));
  }
}

TEST_F(ExtensionTest, ACommunicationNotificationGetsTheIntentAndDonatesIt) {
  // The options' body "Hi there" wins over communicationInfo's body "ignored", for both the
  // intent's content and the shown body.
  const char* text = R"({"body": "Hi there", "ios": {"communicationInfo": {
      "conversationId": "c1", "body": "ignored", "sender": {"id": "ann", "displayName": "Ann"}}}})";
  ChimelyExtensionHelper::populateNotificationContent(incoming(json(text)), handedBack.handler());
  auto content = std::dynamic_pointer_cast<const platform::CommunicationNotificationContent>(
      handedBack.wait());
  ASSERT_TRUE(content);
  EXPECT_EQ(content->communicationIntent()->content(), "Hi there");
  EXPECT_EQ(content->body(), "Hi there");
  EXPECT_TRUE(logs.contains("ChimelyCoreExtensionHelper: Processing communication notification"));
  // One donation request, recorded as an incoming interaction.
  ASSERT_EQ(platform::donationRequestCountForTesting(), 1u);
  EXPECT_EQ(platform::donatedInteractionsForTesting()[0].direction(),
            platform::INInteractionDirection::incoming);
}

TEST_F(ExtensionTest, ARefusedContentUpdateHandsBackThePlainContentAndDonatesNothing) {
  // With the content update forced to fail, the plain rebuilt content is handed back, the error is
  // logged, and no donation is requested.
  platform::setContentUpdateFailureForTesting(true);
  const char* text = R"({"title": "T", "ios": {"communicationInfo": {"sender": {"id": "ann"}}}})";
  ChimelyExtensionHelper::populateNotificationContent(incoming(json(text)), handedBack.handler());
  const auto content = handedBack.wait();
  ASSERT_TRUE(content);
  EXPECT_FALSE(dynamic_cast<const platform::CommunicationNotificationContent*>(content.get()));
  EXPECT_EQ(content->title(), "T");
  EXPECT_EQ(logs.countContaining("ChimelyCoreExtensionHelper: Could not update notification "
                                 "content: Error Domain=UNErrorDomain"),
            1u);
  EXPECT_EQ(platform::donationRequestCountForTesting(), 0u);
}

TEST_F(ExtensionTest, AFailedDonationIsOnlyLogged) {
  // The donation failure arrives later on the main loop, so the test pumps it until the log line
  // appears. The content has already been handed back once, as a communication content.
  platform::setDonationFailureForTesting(true);
  const char* text = R"({"ios": {"communicationInfo": {"sender": {"id": "ann"}}}})";
  ChimelyExtensionHelper::populateNotificationContent(incoming(json(text)), handedBack.handler());
  EXPECT_TRUE(std::dynamic_pointer_cast<const platform::CommunicationNotificationContent>(
      handedBack.wait()));
  EXPECT_TRUE(runMainUntil([&] {
    return logs.countContaining(
               "ChimelyCoreExtensionHelper: Could not donate interaction for "
               "communication notification: ") == 1;
  }));
  EXPECT_EQ(handedBack.count(), 1u);
}

TEST_F(ExtensionTest, DeliveryHappensOnceAndReleasesHandlerAndContent) {
  auto content = incoming(Value());
  auto context = std::make_shared<ChimelyCoreExtensionRequestContext>(
      ChimelyCoreExtensionHelper::instance(), content, handedBack.handler());
  EXPECT_EQ(context->helper(), ChimelyCoreExtensionHelper::instance());
  EXPECT_FALSE(context->notificationDelivered());
  // The second call is a no-op. Afterwards the context has released its handler and holds no
  // modified content.
  context->deliverNotification();
  context->deliverNotification();
  EXPECT_EQ(handedBack.count(), 1u);
  EXPECT_EQ(handedBack.wait(), content);
  EXPECT_TRUE(context->notificationDelivered());
  EXPECT_FALSE(context->hasContentHandler());
  EXPECT_FALSE(context->modifiedContent());
}

}  // namespace
}  // namespace calm::test
