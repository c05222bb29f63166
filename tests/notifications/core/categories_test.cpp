/*
 * Tests how script category dictionaries are turned into notification categories and back, using a
 * simulated device's notification centre. install() writes through ChimelyCore and expects a
 * synchronous completion with no error. registered() asks the centre directly and readBack() asks
 * through the core; each waits up to five seconds on a promise. The fixture's tests cover option
 * bits, actions, intent numbers, replacement of the whole set, and the log budget for unusable
 * entries. The CategoryActions and CategoryIntents tests call the conversion helpers directly,
 * without a centre.
 */
#include "notifications/core/categories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/intents/intent_identifiers.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

namespace calm::test {
namespace {

using platform::UNNotificationActionPtr;
using platform::UNNotificationCategoryPtr;
using platform::UNTextInputNotificationAction;
using platform::Value;

// Bounds each cross-thread wait, so a centre that never replies fails the test instead of hanging
// it.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

class Categories : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let the centre's queued work finish before the device goes away.
    registered();
    center_.reset();
    platform::UNUserNotificationCenter::resetCurrentForTesting();
  }

  static void install(const Value& categories) {
    bool completed = false;
    // Starts as a non-null value, so the null check below passes only if the completion actually
    // stored a null error.
    platform::ErrorPtr error = platform::makeError("unset", 0, "");
    ChimelyCore::setNotificationCategories(categories, [&](platform::ErrorPtr e) {
      completed = true;
      error = std::move(e);
    });
    // The completion must have run before setNotificationCategories returns.
    EXPECT_TRUE(completed) << "completes before returning";
    EXPECT_EQ(error, nullptr);
  }

  // The script form read back through the core.
  static Value readBack() {
    // The promise is shared with the callback, so a reply that arrives after a timeout still finds
    // a live promise to set.
    auto answer = std::make_shared<std::promise<Value>>();
    // The core answers on another thread (see the first test), so the result travels through a
    // promise rather than a plain variable.
    ChimelyCore::getNotificationCategories([answer](platform::ErrorPtr error, Value result) {
      EXPECT_EQ(error, nullptr);
      answer->set_value(std::move(result));
    });
    auto future = answer->get_future();
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from the centre";
      // After a timeout an empty Value is returned, so the test's later comparisons fail rather
      // than block.
      return Value();
    }
    return future.get();
  }

  // What the centre holds, read directly.
  std::vector<UNNotificationCategoryPtr> registered() const {
    std::promise<std::vector<UNNotificationCategoryPtr>> answer;
    center_->getNotificationCategories(
        [&](std::vector<UNNotificationCategoryPtr> categories) { answer.set_value(categories); });
    auto future = answer.get_future();
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from the centre";
      return {};
    }
    return future.get();
  }

  // Installs one category and returns the centre's object for it.
  UNNotificationCategoryPtr installOne(const Value& category) {
    install(Value::list({category}));
    // Reads straight from the centre, without the core's conversion back to dictionaries.
    auto categories = registered();
    EXPECT_EQ(categories.size(), 1u);
    // Returns null when nothing came back, so callers can ASSERT_NE before dereferencing.
    return categories.empty() ? nullptr : categories.front();
  }

  TempDevice device_;
  std::shared_ptr<platform::UNUserNotificationCenter> center_ =
      platform::UNUserNotificationCenter::currentNotificationCenter();
};

TEST_F(Categories, ReadingWithNoneRegisteredGivesEmptyArrayOffTheCallingThread) {
  auto answer = std::make_shared<std::promise<std::thread::id>>();
  ChimelyCore::getNotificationCategories([answer](platform::ErrorPtr, Value result) {
    EXPECT_EQ(result, Value::list());
    answer->set_value(std::this_thread::get_id());
  });
  auto future = answer->get_future();
  ASSERT_EQ(future.wait_for(kAnswerTimeout), std::future_status::ready);
  // A different thread id shows that the callback ran off the test's thread.
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(Categories, CategoryWithOnlyIdInstallsBareCategoryAndReadsBackDefaults) {
  auto category = installOne(Value::dict({{"id", "plain"}}));
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->identifier(), "plain");
  // Even a category given no flags carries the custom-dismiss option.
  EXPECT_EQ(category->options(), platform::UNNotificationCategoryOptionCustomDismissAction);
  EXPECT_TRUE(category->actions().empty());
  EXPECT_TRUE(category->intentIdentifiers().empty());
  EXPECT_FALSE(category->hiddenPreviewsBodyPlaceholder());
  EXPECT_FALSE(category->categorySummaryFormat());

  // The read-back fills every key: the three option flags as integers 0 or 1, allowAnnouncement as
  // a boolean, and empty lists for actions and intentIdentifiers. The absent summaryFormat and
  // placeholder keys do not appear.
  const Value expected = Value::dict({{"id", "plain"},
                                      {"allowInCarPlay", 0},
                                      {"hiddenPreviewsShowTitle", 0},
                                      {"hiddenPreviewsShowSubtitle", 0},
                                      {"allowAnnouncement", false},
                                      {"actions", Value::list()},
                                      {"intentIdentifiers", Value::list()}});
  const Value back = readBack();
  EXPECT_EQ(back, Value::list({expected}));
  // The value's kind is checked here on its own, apart from the equality above.
  EXPECT_TRUE(back.at(0)["allowAnnouncement"].isBoolean());
}

TEST_F(Categories, FlagsSetOptionBitsOnlyWhenTrueAndReadBackAsIntegers) {
  struct Case {
    Value flags;
    platform::UNNotificationCategoryOptions options;
  };
  // Every expected value has bit 1 set, and the flags add 2, 4 and 8 as in bits below, so all
  // three together give 1+2+4+8 = 15. Only true counts: false and the string "true" add nothing,
  // and allowAnnouncement adds no bit.
  const Case cases[] = {
      {Value::dict({{"allowInCarPlay", true}}), 3},
      {Value::dict({{"hiddenPreviewsShowTitle", true}}), 5},
      {Value::dict({{"hiddenPreviewsShowSubtitle", true}}), 9},
      {Value::dict({{"allowInCarPlay", true},
                    {"hiddenPreviewsShowTitle", true},
                    {"hiddenPreviewsShowSubtitle", true}}),
       15},
      {Value::dict({{"allowInCarPlay", false}, {"hiddenPreviewsShowTitle", "true"}}), 1},
      {Value::dict({{"allowAnnouncement", true}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.description());
    Value dict = c.flags;
    dict.set("id", "flags");
    auto category = installOne(dict);
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->options(), c.options);

    // Element 0 is this case's category, because each install replaces the whole set.
    const Value back = readBack().at(0);
    const char* keys[] = {"allowInCarPlay", "hiddenPreviewsShowTitle",
                          "hiddenPreviewsShowSubtitle"};
    const platform::UNNotificationCategoryOptions bits[] = {2, 4, 8};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(back[keys[i]].isInteger()) << keys[i];
      // A flag reads back as 1 exactly when its bit is in the options; for example, options 5 give
      // hiddenPreviewsShowTitle 1 and the other two 0.
      EXPECT_EQ(back[keys[i]], Value((c.options & bits[i]) ? 1 : 0)) << keys[i];
    }
    // allowAnnouncement reads back false even when the input set it to true.
    EXPECT_EQ(back["allowAnnouncement"], Value(false));
  }
}

TEST_F(Categories, FullCategoryRoundTripsThroughTheCentre) {
  const Value reply = Value::dict(
      {{"id", "reply"},
       {"title", "Reply"},
       {"foreground", true},
       {"input", Value::dict({{"buttonText", "Send"}, {"placeholderText", "Say hi"}})}});
  const Value mute = Value::dict({{"id", "mute"}, {"title", "Mute"}, {"destructive", true}});
  install(Value::list({Value::dict({{"id", "chat"},
                                    {"summaryFormat", "%u more"},
                                    {"hiddenPreviewsBodyPlaceholder", "Message"},
                                    {"actions", Value::list({reply, mute})},
                                    {"intentIdentifiers", Value::list({15, 2})}})}));

  // The read-back actions carry destructive, foreground and authenticationRequired as 0 or 1.
  // Their input is the given dictionary for a text-input action and false for a plain one.
  const Value back = readBack();
  ASSERT_EQ(back.count(), 1u);
  const Value& chat = back.at(0);
  EXPECT_EQ(chat["summaryFormat"], Value("%u more"));
  EXPECT_EQ(chat["hiddenPreviewsBodyPlaceholder"], Value("Message"));
  // The intent numbers 15 and 2 survive the round trip in their given order.
  EXPECT_EQ(chat["intentIdentifiers"], Value::list({15, 2}));
  EXPECT_EQ(chat["actions"], Value::list({Value::dict({{"id", "reply"},
                                                       {"title", "Reply"},
                                                       {"destructive", 0},
                                                       {"foreground", 1},
                                                       {"authenticationRequired", 0},
                                                       {"input", reply["input"]}}),
                                          Value::dict({{"id", "mute"},
                                                       {"title", "Mute"},
                                                       {"destructive", 1},
                                                       {"foreground", 0},
                                                       {"authenticationRequired", 0},
                                                       {"input", false}})}));
}

TEST_F(Categories, InstallingReplacesTheWholeSetAndEmptyRemovesAll) {
  install(Value::list({Value::dict({{"id", "a"}}), Value::dict({{"id", "b"}})}));
  // The second install replaces a and b rather than adding c to them.
  install(Value::list({Value::dict({{"id", "c"}})}));
  EXPECT_EQ(readBack().count(), 1u);
  EXPECT_EQ(readBack().at(0)["id"], Value("c"));

  // An empty list is a valid set and removes every category.
  install(Value::list());
  EXPECT_EQ(readBack(), Value::list());
}

TEST_F(Categories, UnusableEntriesAreSkippedWithALogLine) {
  platform::LogCapture log;
  // Of the four categories only keep survives: id 7 is not a string, one has no id, and one is a
  // bare string, which gives three category lines. Inside keep, the untitled action and the string
  // are skipped (two action lines), and the string "15" for intentIdentifiers is ignored (one
  // line).
  install(Value::list(
      {Value::dict({{"id", "keep"},
                    {"actions", Value::list({Value::dict({{"id", "untitled"}}), "not an action",
                                             Value::dict({{"id", "ok"}, {"title", "OK"}})})},
                    {"intentIdentifiers", "15"}}),
       Value::dict({{"id", 7}}), Value::dict({{"title", "no id"}}), "not a category"}));
  auto categories = registered();
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0]->identifier(), "keep");
  ASSERT_EQ(categories[0]->actions().size(), 1u);
  EXPECT_EQ(categories[0]->actions()[0]->identifier(), "ok");
  EXPECT_TRUE(categories[0]->intentIdentifiers().empty());
  EXPECT_EQ(log.countContaining("ChimelyCore: Skipping a notification category"), 3u);
  EXPECT_EQ(log.countContaining("ChimelyCore: Skipping a notification action"), 2u);
  EXPECT_EQ(log.countContaining("ChimelyCore: Ignoring the category's intentIdentifiers"), 1u);

  // A caller's slip must not wipe what is installed.
  install(Value::dict({{"id", "oops"}}));
  EXPECT_EQ(registered().size(), 1u);
  EXPECT_EQ(log.countContaining("ChimelyCore: Ignoring notification categories"), 1u);
}

// However many entries one call skips, it logs the first few and one line
// that counts the rest; nested lists share the one budget.
TEST_F(Categories, ManyUnusableEntriesLogTheFirstAndCountTheRest) {
  // Each case has 1000 bad entries: 10 lines name the first ten, and the summary counts the other
  // 990.
  constexpr std::size_t kEntries = 1000;
  Value holes = Value::list();
  Value untitledActions = Value::list();
  Value categoriesWithBadActions = Value::list();
  Value categoriesWithUntitledActions = Value::list();
  for (std::size_t i = 0; i < kEntries; ++i) {
    holes.append(Value::null());
    untitledActions.append(Value::dict({{"id", "untitled"}}));
    // actions of 5 is not an array, so each category is kept and its actions are ignored with a
    // line.
    categoriesWithBadActions.append(Value::dict({{"id", "c" + std::to_string(i)}, {"actions", 5}}));
    categoriesWithUntitledActions.append(Value::dict(
        {{"id", "c" + std::to_string(i)}, {"actions", Value::list({Value::dict({{"id", "a"}})})}}));
  }
  const struct {
    const char* name;
    Value categories;
    const char* message;
  } cases[] = {
      {"holes", holes, "ChimelyCore: Skipping a notification category without a string id: "},
      {"one category's actions",
       Value::list({Value::dict({{"id", "c"}, {"actions", untitledActions}})}),
       "ChimelyCore: Skipping a notification action without a string id and title: "},
      {"actions that are not arrays", categoriesWithBadActions,
       "ChimelyCore: Ignoring the category's actions, which is not an array: "},
      {"an action in each category", categoriesWithUntitledActions,
       "ChimelyCore: Skipping a notification action without a string id and title: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    install(c.categories);
    const std::vector<std::string> lines = log.lines();
    // Ten detail lines plus one summary, whether the bad entries are top-level, inside one
    // category, or spread one per category.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(log.countContaining(c.message), 10u);
    EXPECT_EQ(lines.back(), "ChimelyCore: ... and " + std::to_string(kEntries - 10) +
                                " more skipped in these notification categories");
  }

  platform::LogCapture log;
  // Called on its own, the action helper keeps its own budget and names actions in its summary.
  EXPECT_TRUE(ChimelyCoreUtil::notificationActionsFromDictionaryArray(untitledActions).empty());
  ASSERT_EQ(log.lines().size(), 11u);
  EXPECT_EQ(log.lines().back(),
            "ChimelyCore: ... and 990 more skipped in these notification actions");
}

TEST(CategoryActions, InputSelectsTheKindAndReadsBack) {
  struct Case {
    const char* name;
    Value input;  // nil: no "input" key
    bool textInput;
    Value readBack;
  };
  // Any input that is present but not a dictionary, even false or null, makes a text-input action
  // whose input reads back as true. A dictionary reads back with only the texts it gave, and an
  // empty one reads back as true.
  const Case cases[] = {
      {"absent", Value(), false, false},
      {"true", true, true, true},
      {"false", false, true, true},
      {"null", Value::null(), true, true},
      {"string", "yes", true, true},
      {"empty dictionary", Value::dict(), true, true},
      {"button only", Value::dict({{"buttonText", "Send"}}), true,
       Value::dict({{"buttonText", "Send"}})},
      {"placeholder only", Value::dict({{"placeholderText", "Type"}}), true,
       Value::dict({{"placeholderText", "Type"}})},
      {"both", Value::dict({{"buttonText", "Send"}, {"placeholderText", "Type"}}), true,
       Value::dict({{"buttonText", "Send"}, {"placeholderText", "Type"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value dict = Value::dict({{"id", "act"}, {"title", "Act"}});
    dict.set("input", c.input);
    auto actions = ChimelyCoreUtil::notificationActionsFromDictionaryArray(Value::list({dict}));
    ASSERT_EQ(actions.size(), 1u);
    // The kind of action is told by its dynamic type.
    const auto* textInput = dynamic_cast<const UNTextInputNotificationAction*>(actions[0].get());
    EXPECT_EQ(textInput != nullptr, c.textInput);
    // Titles are checked only for dictionary input; each is present exactly when its key was
    // given.
    if (textInput && c.input.isDictionary()) {
      EXPECT_EQ(textInput->textInputButtonTitle().has_value(),
                static_cast<bool>(c.input["buttonText"]));
      EXPECT_EQ(textInput->textInputPlaceholder().has_value(),
                static_cast<bool>(c.input["placeholderText"]));
    }
    EXPECT_EQ(ChimelyCoreUtil::notificationActionsToDictionaryArray(actions).at(0)["input"],
              c.readBack);
  }
}

TEST(CategoryActions, FlagsMapToOptionBitsInOrder) {
  const Value dicts = Value::list({
      Value::dict({{"id", "a"}, {"title", "A"}, {"authenticationRequired", true}}),
      Value::dict({{"id", "d"}, {"title", "D"}, {"destructive", true}}),
      Value::dict({{"id", "f"}, {"title", "F"}, {"foreground", true}, {"destructive", false}}),
      Value::dict({{"id", "all"},
                   {"title", "All"},
                   {"authenticationRequired", true},
                   {"destructive", true},
                   {"foreground", true}}),
  });
  auto actions = ChimelyCoreUtil::notificationActionsFromDictionaryArray(dicts);
  ASSERT_EQ(actions.size(), 4u);
  // authenticationRequired, destructive and foreground give 1, 2 and 4, and all three together
  // give 7; destructive false adds nothing.
  const platform::UNNotificationActionOptions expected[] = {1, 2, 4, 7};
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i]->identifier(), dicts.at(i)["id"].string());
    EXPECT_EQ(actions[i]->options(), expected[i]) << i;
  }
  const Value back = ChimelyCoreUtil::notificationActionsToDictionaryArray(actions);
  // The flags read back as integers.
  EXPECT_EQ(back.at(3)["destructive"], Value(1));
  EXPECT_TRUE(back.at(3)["destructive"].isInteger());
  EXPECT_EQ(back.at(2)["authenticationRequired"], Value(0));
}

TEST(CategoryIntents, StartCallHasThreeNumbersAndReadsBackAs25) {
  // For the input 0, 1, 15, 99, 25: 0, 1 and 25 each give the start-call identifier, 15 gives
  // send-message, and 99 is dropped, so four identifiers come back.
  const auto identifiers =
      ChimelyCoreUtil::intentIdentifiersFromNumberArray(Value::list({0, 1, 15, 99, 25}));
  const std::vector<std::string> expected = {
      platform::INStartCallIntentIdentifier, platform::INStartCallIntentIdentifier,
      platform::INSendMessageIntentIdentifier, platform::INStartCallIntentIdentifier};
  EXPECT_EQ(identifiers, expected);
  // Going back, start-call always maps to 25, so 0 and 1 do not survive the round trip.
  EXPECT_EQ(ChimelyCoreUtil::intentIdentifiersFromStringArray(identifiers),
            Value::list({25, 25, 15, 25}));
}

TEST(CategoryIntents, NumbersTwoTo25AreInverseOfIdentifiers) {
  Value numbers = Value::list();
  // The numbers 2 to 25 give 24 identifiers; index 0 is number 2 and index 22 is number 24.
  for (int n = 2; n <= 25; ++n) numbers.append(n);
  const auto identifiers = ChimelyCoreUtil::intentIdentifiersFromNumberArray(numbers);
  ASSERT_EQ(identifiers.size(), 24u);
  EXPECT_EQ(identifiers[0], platform::INSearchCallHistoryIntentIdentifier);
  EXPECT_EQ(identifiers[22], platform::INGetRideStatusIntentIdentifier);
  EXPECT_EQ(ChimelyCoreUtil::intentIdentifiersFromStringArray(identifiers), numbers);
}

TEST(CategoryIntents, MatchByNumericValueAndDropWhatTheTableLacks) {
  // Matching is on numeric value: 3.0 and 3 both give number 3's identifier, while 3.5, -1, 26,
  // the string "3" and null are dropped.
  EXPECT_EQ(ChimelyCoreUtil::intentIdentifiersFromNumberArray(
                Value::list({3.0, 3.5, -1, 26, "3", Value::null(), 3})),
            (std::vector<std::string>{platform::INSetAudioSourceInCarIntentIdentifier,
                                      platform::INSetAudioSourceInCarIntentIdentifier}));
  // Strings match exact identifiers only: the unknown, empty and lower-cased names are dropped,
  // which leaves request-ride as 23.
  EXPECT_EQ(
      ChimelyCoreUtil::intentIdentifiersFromStringArray(
          {"INUnknownIntent", "", platform::INRequestRideIntentIdentifier, "inrequestrideintent"}),
      Value::list({23}));
}

}  // namespace
}  // namespace calm::test
