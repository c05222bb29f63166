/*
 * Tests buildNotificationContent, which maps a notification dictionary and an optional trigger
 * onto notification content. Texts come from the top level, while badge, identifiers, interruption
 * level, sound and attachments come from the ios sub-dictionary. userInfo carries the data
 * dictionary plus the notification and trigger under reserved keys. Values of the wrong type count
 * as absent throughout. Attachments resolve against the MediaTest bundle and local server unless
 * the notification is marked remote.
 */
#include "notifications/core/content_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/notifications/core/media_fixture.h"

namespace {

using ChimelyCore::buildNotificationContent;
using platform::UNNotificationInterruptionLevel;
using platform::UNNotificationSound;
using platform::Value;

// Wraps any value as ios, including non-dictionaries, so tests can feed mistyped ios values.
Value withIos(Value ios) { return Value::dict({{"ios", std::move(ios)}}); }

// With nothing given, texts and category are empty strings, badge and sound are unset, the
// interruption level is the platform default Active, and userInfo holds just the input under
// __chimely_notification.
TEST(ContentBuilder, EmptyNotificationCarriesOnlyItself) {
  const auto content = buildNotificationContent(Value::dict());

  ASSERT_TRUE(content);
  EXPECT_EQ(content->userInfo(), Value::dict({{"__chimely_notification", Value::dict()}}));
  EXPECT_EQ(content->userInfo().count(), 1u);
  EXPECT_EQ(content->title(), "");
  EXPECT_EQ(content->subtitle(), "");
  EXPECT_EQ(content->body(), "");
  EXPECT_FALSE(content->badge());
  EXPECT_EQ(content->categoryIdentifier(), "");
  EXPECT_FALSE(content->sound());
  EXPECT_EQ(content->interruptionLevel(), UNNotificationInterruptionLevel::Active);
  EXPECT_TRUE(content->attachments().empty());
}

// userInfo starts from data, then __chimely_notification is overwritten with the whole
// notification. __chimely_trigger is overwritten only when a trigger is passed; without one,
// data's own value survives, as the first case shows.
TEST(ContentBuilder, UserInfoIsDataPlusTheScriptDictionaries) {
  const Value trigger = Value::dict({{"type", 1}, {"interval", 5}, {"timeUnit", "MINUTES"}});
  const Value notification =
      Value::dict({{"id", "n1"},
                   {"data", Value::dict({{"k", "v"},
                                         {"__chimely_notification", "from data"},
                                         {"__chimely_trigger", "from data"}})},
                   {"ios", Value::dict({{"sound", "default"}})}});
  const struct {
    const char* name;
    Value notification;
    Value trigger;
    Value expected;
  } cases[] = {
      {"data keys kept, ours replaced, no trigger", notification, Value(),
       Value::dict({{"k", "v"},
                    {"__chimely_notification", notification},
                    {"__chimely_trigger", "from data"}})},
      {"with a trigger", notification, trigger,
       Value::dict(
           {{"k", "v"}, {"__chimely_notification", notification}, {"__chimely_trigger", trigger}})},
      {"data that is not a dictionary counts as absent", Value::dict({{"data", "text"}}), Value(),
       Value::dict({{"__chimely_notification", Value::dict({{"data", "text"}})}})},
  };
  // In the third case the non-dictionary data is left out of userInfo's top level yet still
  // appears inside the stored notification copy.
  for (const auto& c : cases) {
    EXPECT_EQ(buildNotificationContent(c.notification, c.trigger)->userInfo(), c.expected)
        << c.name;
  }
}

// ios keys map by renaming: badgeCount to badge, categoryId to categoryIdentifier, threadId to
// threadIdentifier and targetContentId to targetContentIdentifier.
TEST(ContentBuilder, TextsAndIdentifiers) {
  const Value notification = Value::dict({{"title", "T"},
                                          {"subtitle", "S"},
                                          {"body", "B"},
                                          {"ios", Value::dict({{"badgeCount", 3},
                                                               {"categoryId", "cat"},
                                                               {"launchImageName", "launch"},
                                                               {"threadId", "thread"},
                                                               {"targetContentId", "target"}})}});
  const auto content = buildNotificationContent(notification);

  EXPECT_EQ(content->title(), "T");
  EXPECT_EQ(content->subtitle(), "S");
  EXPECT_EQ(content->body(), "B");
  EXPECT_EQ(content->badge(), 3);
  EXPECT_EQ(content->categoryIdentifier(), "cat");
  EXPECT_EQ(content->launchImageName(), "launch");
  EXPECT_EQ(content->threadIdentifier(), "thread");
  EXPECT_EQ(content->targetContentIdentifier(), "target");
}

// Types must match exactly: a numeric title gives an empty title, the string "3" gives no badge,
// and null or a list give empty identifiers.
TEST(ContentBuilder, NullAndMistypedValuesCountAsAbsent) {
  const auto content =
      buildNotificationContent(Value::dict({{"title", 5},
                                            {"ios", Value::dict({{"badgeCount", "3"},
                                                                 {"categoryId", Value::null()},
                                                                 {"launchImageName", Value::null()},
                                                                 {"threadId", Value::list()}})}}));
  EXPECT_EQ(content->title(), "");
  EXPECT_FALSE(content->badge());
  EXPECT_EQ(content->categoryIdentifier(), "");
  EXPECT_EQ(content->launchImageName(), "");
  EXPECT_EQ(content->threadIdentifier(), "");

  // An ios value that is not a dictionary is ignored: there is no sound, and userInfo holds only
  // the notification.
  for (const Value& ios : {Value::null(), Value(1), Value("ios")}) {
    const auto plain = buildNotificationContent(withIos(ios));
    EXPECT_FALSE(plain->sound()) << ios;
    EXPECT_EQ(plain->userInfo(), Value::dict({{"__chimely_notification", withIos(ios)}}));
  }
}

// Level strings match case- and whitespace-sensitively, and a non-string falls back to the default
// as well.
TEST(ContentBuilder, InterruptionLevelsMatchExactly) {
  using Level = UNNotificationInterruptionLevel;
  const struct {
    Value level;
    Level expected;
  } cases[] = {
      {"passive", Level::Passive},
      {"active", Level::Active},
      {"timeSensitive", Level::TimeSensitive},
      {"critical", Level::Critical},
      // Anything else leaves the platform's default.
      {"TimeSensitive", Level::Active},
      {"Passive", Level::Active},
      {"CRITICAL", Level::Active},
      {" passive", Level::Active},
      {Value(0), Level::Active},
  };
  for (const auto& c : cases) {
    const Value ios = Value::dict({{"interruptionLevel", c.level}});
    EXPECT_EQ(buildNotificationContent(withIos(ios))->interruptionLevel(), c.expected) << c.level;
  }
}

// Without a usable boolean critical (absent, null or a string), the sound string decides: default
// gives the unnamed sound, another string names it, criticalVolume is ignored, and a non-string
// sound gives none. critical false gives a plain default sound even with no sound key. critical
// true, also given as the number 1, gives a critical sound, named unless the name is default, with
// criticalVolume as a float when present.
TEST(ContentBuilder, SoundRules) {
  const std::optional<UNNotificationSound> none;
  // The arguments are name, critical flag and volume; the default sound has no name.
  const UNNotificationSound plainDefault(std::nullopt, false, std::nullopt);
  const UNNotificationSound named("bell.caf", false, std::nullopt);
  const struct {
    const char* name;
    Value ios;
    std::optional<UNNotificationSound> expected;
  } cases[] = {
      // Plain rules: no "critical".
      {"silent", Value::dict(), none},
      {"default", Value::dict({{"sound", "default"}}), plainDefault},
      {"named", Value::dict({{"sound", "bell.caf"}}), named},
      {"volume ignored", Value::dict({{"sound", "default"}, {"criticalVolume", 0.5}}),
       plainDefault},
      {"critical null", Value::dict({{"critical", Value::null()}}), none},
      {"critical null, named", Value::dict({{"critical", Value::null()}, {"sound", "bell.caf"}}),
       named},
      {"sound not a string", Value::dict({{"sound", 1}}), none},
      {"critical not a boolean", Value::dict({{"critical", "yes"}}), none},
      // Critical rules.
      {"critical false, no sound", Value::dict({{"critical", false}}), plainDefault},
      {"critical false, named, volume",
       Value::dict({{"critical", false}, {"sound", "bell.caf"}, {"criticalVolume", 0.5}}), named},
      {"critical", Value::dict({{"critical", true}}),
       UNNotificationSound(std::nullopt, true, std::nullopt)},
      {"critical with volume", Value::dict({{"critical", true}, {"criticalVolume", 0.5}}),
       UNNotificationSound(std::nullopt, true, 0.5f)},
      {"critical default with volume",
       Value::dict({{"critical", true}, {"sound", "default"}, {"criticalVolume", 0.25}}),
       UNNotificationSound(std::nullopt, true, 0.25f)},
      {"critical named", Value::dict({{"critical", true}, {"sound", "bell.caf"}}),
       UNNotificationSound("bell.caf", true, std::nullopt)},
      {"critical named with volume",
       Value::dict({{"critical", true}, {"sound", "bell.caf"}, {"criticalVolume", 0.75}}),
       UNNotificationSound("bell.caf", true, 0.75f)},
      {"critical as a number", Value::dict({{"critical", 1}}),
       UNNotificationSound(std::nullopt, true, std::nullopt)},
  };
  for (const auto& c : cases) {
    const platform::UNNotificationSoundPtr sound =
        buildNotificationContent(withIos(c.ios))->sound();
    // Checking presence first keeps the dereference of expected below from running on an empty
    // optional.
    ASSERT_EQ(sound != nullptr, c.expected.has_value()) << c.name;
    if (sound) {
      EXPECT_EQ(*sound, *c.expected) << c.name;
    }
  }
}

// MediaTest supplies the bundle files, local server, caches listing and captured logs used below.
class ContentAttachments : public calm::test::MediaTest {};

// remote true skips attachments entirely: no request and nothing cached. With remote false both
// resolve in list order, the bundle one from logo.png and the web one with a single request.
TEST_F(ContentAttachments, ResolvedUnlessRemote) {
  bundleFile("logo.png", calm::test::pngBody());
  server.setRoute("/photo.jpg", calm::test::mediaRoute(calm::test::jpegBody(100)));
  const Value attachments =
      Value::list({Value::dict({{"id", "local"}, {"url", "logo.png"}}),
                   Value::dict({{"id", "web"}, {"url", server.url("/photo.jpg")}})});
  Value notification = withIos(Value::dict({{"attachments", attachments}}));

  // remote sits at the top level, not under ios.
  notification.set("remote", true);
  EXPECT_TRUE(buildNotificationContent(notification)->attachments().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cachedFiles().empty());

  notification.set("remote", false);
  const auto content = buildNotificationContent(notification);
  ASSERT_EQ(content->attachments().size(), 2u);
  EXPECT_EQ(content->attachments()[0]->identifier(), "local");
  EXPECT_EQ(content->attachments()[1]->identifier(), "web");
  EXPECT_EQ(server.requests().size(), 1u);
}

// An empty list, a string and null all give no attachments and log nothing with the ChimelyCore
// prefix.
TEST_F(ContentAttachments, EmptyOrMistypedListGivesNone) {
  for (const Value& list : {Value::list(), Value("logo.png"), Value::null()}) {
    EXPECT_TRUE(buildNotificationContent(withIos(Value::dict({{"attachments", list}})))
                    ->attachments()
                    .empty())
        << list;
  }
  EXPECT_EQ(logs.countContaining("ChimelyCore:"), 0u);
}

}  // namespace
