/*
 * Checks how script dictionaries become notification attachments. The options helper maps script
 * keys onto the system's attachment option keys. A single entry resolves its url against files
 * that the MediaTest fixture places in the bundle. A list keeps the entries that succeed, in their
 * order. In FailuresAreLoggedAndLeftOut each failing entry leaves one log line that starts with
 * the failure text and the entry's description. Long lists print only their first few lines and
 * count the rest in a summary line.
 */
#include "notifications/core/attachments.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/notifications/core/media_fixture.h"

namespace {

using platform::Value;

// Prefixes that failure lines must start with; FailuresAreLoggedAndLeftOut appends the entry's
// description to them before matching.
constexpr const char* kUnresolved = "ChimelyCore: Unable to resolve url for attachment: ";
constexpr const char* kRefused =
    "ChimelyCore: An error occurred whilst trying to resolve an attachment ";

TEST(AttachmentOptions, HoldOnlyThePresentKeys) {
  // The rectangle expected when only x is usable: x is 0.5 and the other three members are 0. For
  // example, {x:0.5, y:"1", width:null} gives the same result as {x:0.5}.
  const Value rectZeroes = ChimelyCoreUtil::rectDictionaryRepresentation(0.5, 0, 0, 0);
  const struct {
    const char* name;
    Value attachment;
    Value expected;
  } cases[] = {
      {"only url", Value::dict({{"url", "a.png"}}), Value::dict()},
      {"passed unchanged",
       Value::dict({{"typeHint", "public.png"}, {"thumbnailHidden", true}, {"thumbnailTime", 2.5}}),
       Value::dict({{"UNNotificationAttachmentOptionsTypeHintKey", "public.png"},
                    {"UNNotificationAttachmentOptionsThumbnailHiddenKey", true},
                    {"UNNotificationAttachmentOptionsThumbnailTimeKey", 2.5}})},
      {"null counts as present",
       Value::dict({{"typeHint", Value::null()}, {"thumbnailTime", Value::null()}}),
       Value::dict({{"UNNotificationAttachmentOptionsTypeHintKey", Value::null()},
                    {"UNNotificationAttachmentOptionsThumbnailTimeKey", Value::null()}})},
      {"missing rectangle members are 0",
       Value::dict({{"thumbnailClippingRect", Value::dict({{"x", 0.5}})}}),
       Value::dict({{"UNNotificationAttachmentOptionsThumbnailClippingRectKey", rectZeroes}})},
      {"non-numeric members are 0",
       Value::dict({{"thumbnailClippingRect",
                     Value::dict({{"x", 0.5}, {"y", "1"}, {"width", Value::null()}})}}),
       Value::dict({{"UNNotificationAttachmentOptionsThumbnailClippingRectKey", rectZeroes}})},
      {"a rectangle that is not a dictionary is left out",
       Value::dict({{"thumbnailClippingRect", Value::list({1, 2, 3, 4})}}), Value::dict()},
      {"not a dictionary", Value("a.png"), Value::dict()},
  };
  // Each case carries its name so that a failure shows which input mapped wrong; the first case
  // shows that the url key never reaches the options.
  for (const auto& c : cases) {
    EXPECT_EQ(ChimelyCoreUtil::attachmentOptionsFromDictionary(c.attachment), c.expected) << c.name;
  }
  // The rectangle form uses capitalised keys and doubles, so the integer arguments 1 to 4 come
  // back as 1.0 to 4.0.
  EXPECT_EQ(ChimelyCoreUtil::rectDictionaryRepresentation(1, 2, 3, 4),
            Value::dict({{"X", 1.0}, {"Y", 2.0}, {"Width", 3.0}, {"Height", 4.0}}));
}

class Attachment : public calm::test::MediaTest {};

TEST_F(Attachment, BundleResourceBecomesAnAttachmentWithItsOptions) {
  const std::filesystem::path logo = bundleFile("logo.png", calm::test::pngBody());
  const Value entry = Value::dict({{"id", "logo"}, {"url", "logo.png"}, {"thumbnailHidden", true}});

  const auto attachment = ChimelyCoreUtil::attachmentFromDictionary(entry);

  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->identifier(), "logo");
  EXPECT_EQ(attachment->url().filePath(), logo);
  // The options come from the same entry the attachment was built from, so keys such as id and url
  // must add no options.
  EXPECT_EQ(attachment->options(), ChimelyCoreUtil::attachmentOptionsFromDictionary(entry));
  EXPECT_EQ(logs.countContaining("ChimelyCore:"), 0u);
}

TEST_F(Attachment, WithoutIdTheSystemNamesIt) {
  bundleFile("logo.png", calm::test::pngBody());
  // An absent id (Value()) and a numeric id both fall back to a UUID string made by the system.
  for (const Value& id : {Value(), Value(7)}) {
    Value entry = Value::dict({{"url", "logo.png"}});
    entry.set("id", id);
    const auto attachment = ChimelyCoreUtil::attachmentFromDictionary(entry);
    ASSERT_TRUE(attachment) << id;
    EXPECT_TRUE(calm::test::isUuidString(attachment->identifier())) << id;
  }
}

TEST_F(Attachment, FailuresAreLoggedAndLeftOut) {
  bundleFile("notes.txt", "plain text");
  const struct {
    Value entry;
    const char* message;
  } cases[] = {
      {Value::dict({{"id", "a"}}), kUnresolved},
      {Value::dict({{"id", "a"}, {"url", 42}}), kUnresolved},
      {Value::dict({{"id", "a"}, {"url", "missing.png"}}), kUnresolved},
      {Value("logo.png"), kUnresolved},
      {Value::null(), kUnresolved},
      // A path resolves whether or not the file exists; the system refuses it.
      {Value::dict({{"id", "a"}, {"url", "/no/such/photo.png"}}), kRefused},
      {Value::dict({{"id", "a"}, {"url", "notes.txt"}}), kRefused},
  };
  for (const auto& c : cases) {
    logs.clear();
    // Every case must fail, and logs.clear() above makes the single expected line this entry's
    // own.
    EXPECT_FALSE(ChimelyCoreUtil::attachmentFromDictionary(c.entry)) << c.entry;
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u) << c.entry;
    // rfind with position 0 is a prefix test: the line must begin with the message, followed at
    // once by the entry's description.
    EXPECT_EQ(lines[0].rfind(c.message + c.entry.description(), 0), 0u) << lines[0];
  }
}

TEST_F(Attachment, ListKeepsOrderAndSkipsWhatFails) {
  bundleFile("one.png", calm::test::pngBody());
  bundleFile("two.png", calm::test::pngBody());
  // The bare string in the middle is skipped, so the result holds the entries with ids 1 and 2, in
  // that order.
  const Value list = Value::list({Value::dict({{"id", "1"}, {"url", "one.png"}}), Value("two.png"),
                                  Value::dict({{"id", "2"}, {"url", "two.png"}})});

  const auto attachments = ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(list);

  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0]->identifier(), "1");
  EXPECT_EQ(attachments[1]->identifier(), "2");
  EXPECT_TRUE(ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(Value::list()).empty());
  // A value that is not a list gives an empty result.
  EXPECT_TRUE(ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(Value("x")).empty());
}

// A list of many unusable entries logs a few lines, those of failed
// downloads included, and counts the rest.
TEST_F(Attachment, ManyFailuresLogTheFirstAndCountTheRest) {
  Value list = Value::list();
  for (int i = 0; i < 1000; ++i) list.append(Value::null());
  for (int i = 0; i < 10; ++i) list.append(Value::dict({{"url", "http://bad host/x.jpg"}}));

  EXPECT_TRUE(ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(list).empty());
  const auto lines = logs.lines();
  // Worked count: each of the 1000 nulls gives one line, and each of the 10 downloads gives two
  // lines (the short list below shows 4 lines for 2 entries). That makes 1020 lines due; the first
  // 10 are printed and the summary counts the other 1010.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(logs.countContaining(kUnresolved), 10u);
  EXPECT_EQ(lines.back(), "ChimelyCore: ... and 1010 more skipped in these attachments");

  // The downloads of a short list still say why each failed.
  logs.clear();
  // Entries 1000 and 1001 are two of the bad-host downloads, too few to reach the cap.
  const Value two = Value::list({list.at(1000), list.at(1001)});
  EXPECT_TRUE(ChimelyCoreUtil::notificationAttachmentsFromDictionaryArray(two).empty());
  EXPECT_EQ(logs.countContaining("ChimelyCore: Failed to download attachement with URL "), 2u);
  EXPECT_EQ(logs.lines().size(), 4u);
}

}  // namespace
