/*
 * Converts the script layer's category and action dictionaries to the centre's category objects
 * and back, and installs or reads the registered categories through the current notification
 * centre. Writing runs setNotificationCategories → categoryFromDictionary → actionFromDictionary
 * and intentIdentifiersFromNumberArray, and each unusable entry is dropped after a log line.
 * Reading runs the other way through categoryToDictionary, notificationActionsToDictionaryArray
 * and intentIdentifiersFromStringArray. Both directions search the same constant intent table, and
 * each log limit lasts for one conversion loop.
 */
#include "notifications/core/categories.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/intents/intent_identifiers.h"
#include "platform/usernotifications/user_notification_center.h"

namespace {

using platform::UNNotificationAction;
using platform::UNNotificationActionPtr;
using platform::UNNotificationCategory;
using platform::UNNotificationCategoryPtr;
using platform::UNTextInputNotificationAction;
using platform::Value;

constexpr const char* kSkippedCategoryMessage =
    "ChimelyCore: Skipping a notification category without a string id: %@";
constexpr const char* kSkippedActionMessage =
    "ChimelyCore: Skipping a notification action without a string id and title: %@";
constexpr const char* kCategoriesNotAnArrayMessage =
    "ChimelyCore: Ignoring notification categories that are not an array: %@";
// %s receives the key ("actions" or "intentIdentifiers") and %@ the value found under it.
constexpr const char* kNotAnArrayMessage =
    "ChimelyCore: Ignoring the category's %s, which is not an array: %@";

// One call may carry a million unusable entries: the log shows the first
// ones and counts the rest.
constexpr std::size_t kLoggedEntries = 10;
constexpr const char* kCategoriesLeftOutMessage =
    "ChimelyCore: ... and %zu more skipped in these notification categories";
constexpr const char* kActionsLeftOutMessage =
    "ChimelyCore: ... and %zu more skipped in these notification actions";

// The start-call number produced on read-back; 0 and 1 are also accepted for it on input but never
// produced.
constexpr std::int64_t kStartCallNumber = 25;

// The intents of numbers 2 to 24, in ascending order of number; the start-call
// intent has three numbers and is handled on its own.
constexpr std::array<std::pair<std::int64_t, const char*>, 23> kNumberedIntents = {{
    {2, platform::INSearchCallHistoryIntentIdentifier},
    {3, platform::INSetAudioSourceInCarIntentIdentifier},
    {4, platform::INSetClimateSettingsInCarIntentIdentifier},
    {5, platform::INSetDefrosterSettingsInCarIntentIdentifier},
    {6, platform::INSetSeatSettingsInCarIntentIdentifier},
    {7, platform::INSetProfileInCarIntentIdentifier},
    {8, platform::INSaveProfileInCarIntentIdentifier},
    {9, platform::INStartWorkoutIntentIdentifier},
    {10, platform::INPauseWorkoutIntentIdentifier},
    {11, platform::INEndWorkoutIntentIdentifier},
    {12, platform::INCancelWorkoutIntentIdentifier},
    {13, platform::INResumeWorkoutIntentIdentifier},
    {14, platform::INSetRadioStationIntentIdentifier},
    {15, platform::INSendMessageIntentIdentifier},
    {16, platform::INSearchForMessagesIntentIdentifier},
    {17, platform::INSetMessageAttributeIntentIdentifier},
    {18, platform::INSendPaymentIntentIdentifier},
    {19, platform::INRequestPaymentIntentIdentifier},
    {20, platform::INSearchForPhotosIntentIdentifier},
    {21, platform::INStartPhotoPlaybackIntentIdentifier},
    {22, platform::INListRideOptionsIntentIdentifier},
    {23, platform::INRequestRideIntentIdentifier},
    {24, platform::INGetRideStatusIntentIdentifier},
}};

// Equality with true, which also lets the number 1 through, as the platform's
// number comparison does.
bool isTrue(const Value& flag) { return flag == Value(true); }

// Gives the 0 or 1 used in read-back dictionaries: with the in-car-play bit set in `options`,
// bit(options, that mask) is 1, otherwise 0.
std::int64_t bit(std::uint32_t options, std::uint32_t mask) { return (options & mask) ? 1 : 0; }

// A non-string gives nullopt, so the matching system text stays unset instead of receiving a
// converted value.
std::optional<std::string> optionalString(const Value& value) {
  if (!value.isString()) return std::nullopt;
  return value.string();
}

// With no text the key is left out, so a read-back dictionary lists only the texts the system
// object holds.
void setIfPresent(Value& dict, const char* key, const std::optional<std::string>& text) {
  if (text) dict.set(key, *text);
}

// An absent array reads as empty; one of another kind too, with a log line,
// since the system takes only arrays.
Value arrayOrEmpty(const Value& category, const char* key) {
  // A missing key fails both tests and returns the empty list without a log line.
  const Value& value = category[key];
  if (value.isArray()) return value;
  if (value) platform::log(kNotAnArrayMessage, key, value);
  return Value::list();
}

// Flags come from the option bits as 0 or 1, "allowAnnouncement" is fixed to false, and the two
// optional texts appear only when set. The custom-dismiss bit that categoryFromDictionary always
// sets has no key here.
Value categoryToDictionary(const UNNotificationCategory& category) {
  const platform::UNNotificationCategoryOptions options = category.options();
  Value dict = Value::dict({
      {"id", category.identifier()},
      {"allowInCarPlay", bit(options, platform::UNNotificationCategoryOptionAllowInCarPlay)},
      {"hiddenPreviewsShowTitle",
       bit(options, platform::UNNotificationCategoryOptionHiddenPreviewsShowTitle)},
      {"hiddenPreviewsShowSubtitle",
       bit(options, platform::UNNotificationCategoryOptionHiddenPreviewsShowSubtitle)},
      {"allowAnnouncement", false},
  });
  setIfPresent(dict, "hiddenPreviewsBodyPlaceholder", category.hiddenPreviewsBodyPlaceholder());
  setIfPresent(dict, "summaryFormat", category.categorySummaryFormat());
  dict.set("actions", ChimelyCoreUtil::notificationActionsToDictionaryArray(category.actions()));
  dict.set("intentIdentifiers",
           ChimelyCoreUtil::intentIdentifiersFromStringArray(category.intentIdentifiers()));
  return dict;
}

UNNotificationCategoryPtr categoryFromDictionary(const Value& dict) {
  const Value& identifier = dict["id"];
  // The whole entry is rejected because a system category cannot be built without an identifier.
  if (!identifier.isString()) {
    platform::log(kSkippedCategoryMessage, dict);
    return nullptr;
  }
  // Every category written here asks for the custom dismiss action, whatever the dictionary holds.
  platform::UNNotificationCategoryOptions options =
      platform::UNNotificationCategoryOptionCustomDismissAction;
  if (isTrue(dict["allowInCarPlay"])) {
    options |= platform::UNNotificationCategoryOptionAllowInCarPlay;
  }
  if (isTrue(dict["hiddenPreviewsShowTitle"])) {
    options |= platform::UNNotificationCategoryOptionHiddenPreviewsShowTitle;
  }
  if (isTrue(dict["hiddenPreviewsShowSubtitle"])) {
    options |= platform::UNNotificationCategoryOptionHiddenPreviewsShowSubtitle;
  }
  // A bad "actions" or "intentIdentifiers" empties that list rather than dropping the category:
  // {"id": "chat", "actions": "x"} still registers "chat", with no actions, after one log line.
  return UNNotificationCategory::categoryWithIdentifier(
      identifier.string(),
      ChimelyCoreUtil::notificationActionsFromDictionaryArray(arrayOrEmpty(dict, "actions")),
      ChimelyCoreUtil::intentIdentifiersFromNumberArray(arrayOrEmpty(dict, "intentIdentifiers")),
      optionalString(dict["hiddenPreviewsBodyPlaceholder"]), optionalString(dict["summaryFormat"]),
      options);
}

UNNotificationActionPtr actionFromDictionary(const Value& dict) {
  const Value& identifier = dict["id"];
  const Value& title = dict["title"];
  if (!identifier.isString() || !title.isString()) {
    platform::log(kSkippedActionMessage, dict);
    return nullptr;
  }
  platform::UNNotificationActionOptions options = platform::UNNotificationActionOptionNone;
  if (isTrue(dict["foreground"])) options |= platform::UNNotificationActionOptionForeground;
  if (isTrue(dict["destructive"])) options |= platform::UNNotificationActionOptionDestructive;
  if (isTrue(dict["authenticationRequired"])) {
    options |= platform::UNNotificationActionOptionAuthenticationRequired;
  }
  const Value& input = dict["input"];
  // For example, {"id": "reply", "title": "Reply", "input": {"buttonText": "Send"}} gives a
  // text-input action with the button text "Send" and no placeholder.
  if (!input) {
    return UNNotificationAction::actionWithIdentifier(identifier.string(), title.string(), options);
  }
  // Any present "input" asks for text; only a dictionary says how.
  return UNTextInputNotificationAction::actionWithIdentifier(
      identifier.string(), title.string(), options, optionalString(input["buttonText"]),
      optionalString(input["placeholderText"]));
}

// Reverses the "input" rule: false for a plain action, true for a text-input action with neither
// text, otherwise a dictionary with only the texts it has. A written "input" dictionary with
// neither key therefore reads back as true.
Value inputOfAction(const UNNotificationAction& action) {
  const auto* textInput = dynamic_cast<const UNTextInputNotificationAction*>(&action);
  if (!textInput) return false;
  if (!textInput->textInputButtonTitle() && !textInput->textInputPlaceholder()) return true;
  Value input = Value::dict();
  setIfPresent(input, "buttonText", textInput->textInputButtonTitle());
  setIfPresent(input, "placeholderText", textInput->textInputPlaceholder());
  return input;
}

}  // namespace

namespace ChimelyCore {

// Returns at once. The lambda runs when the centre answers, skips null category pointers and calls
// `block` only when it is set.
void getNotificationCategories(CategoriesCompletion block) {
  platform::UNUserNotificationCenter::currentNotificationCenter()->getNotificationCategories(
      [block = std::move(block)](std::vector<UNNotificationCategoryPtr> categories) {
        Value result = Value::list();
        for (const auto& category : categories) {
          if (category) result.append(categoryToDictionary(*category));
        }
        if (block) block(nullptr, std::move(result));
      });
}

void setNotificationCategories(const Value& categories, std::function<void(ErrorPtr)> block) {
  // Installing an empty set would wipe every category over a caller's slip.
  if (!categories.isArray()) {
    platform::log(kCategoriesNotAnArrayMessage, categories);
    if (block) block(nullptr);
    return;
  }
  // Failed entries are left out, so the set can be smaller than `categories`. The centre receives
  // the set even when it is empty, which clears every category.
  std::vector<UNNotificationCategoryPtr> set;
  {
    // Also bounds what the categories' actions and intents log.
    platform::LogLineLimit limit(kLoggedEntries, kCategoriesLeftOutMessage);
    for (const Value& dict : categories.array()) {
      if (auto category = categoryFromDictionary(dict)) set.push_back(std::move(category));
    }
  }
  platform::UNUserNotificationCenter::currentNotificationCenter()->setNotificationCategories(
      std::move(set));
  // Reports null right after the hand-off; it does not reflect whether the centre accepted the
  // set.
  if (block) block(nullptr);
}

}  // namespace ChimelyCore

namespace ChimelyCoreUtil {

// Null action pointers are skipped, so the result can be shorter than `actions`.
Value notificationActionsToDictionaryArray(
    const std::vector<platform::UNNotificationActionPtr>& actions) {
  Value result = Value::list();
  for (const auto& action : actions) {
    if (!action) continue;
    const platform::UNNotificationActionOptions options = action->options();
    result.append(Value::dict({
        {"id", action->identifier()},
        {"title", action->title()},
        {"destructive", bit(options, platform::UNNotificationActionOptionDestructive)},
        {"foreground", bit(options, platform::UNNotificationActionOptionForeground)},
        {"authenticationRequired",
         bit(options, platform::UNNotificationActionOptionAuthenticationRequired)},
        {"input", inputOfAction(*action)},
    }));
  }
  return result;
}

std::vector<platform::UNNotificationActionPtr> notificationActionsFromDictionaryArray(
    const Value& dictionaries) {
  std::vector<platform::UNNotificationActionPtr> result;
  platform::LogLineLimit limit(kLoggedEntries, kActionsLeftOutMessage);
  // The callers in this file pass arrayOrEmpty()'s result, so `dictionaries` is always an array
  // here.
  for (const Value& dict : dictionaries.array()) {
    if (auto action = actionFromDictionary(dict)) result.push_back(std::move(action));
  }
  return result;
}

// Unknown identifiers add nothing, and duplicates each add their number. For example, the
// start-call identifier gives 25 and the send-message identifier gives 15.
Value intentIdentifiersFromStringArray(const std::vector<std::string>& identifiers) {
  Value result = Value::list();
  for (const std::string& identifier : identifiers) {
    // Checked first because the start-call intent is not in the numbered table.
    if (identifier == platform::INStartCallIntentIdentifier) {
      result.append(kStartCallNumber);
      continue;
    }
    for (const auto& [number, intent] : kNumberedIntents) {
      if (identifier == intent) {
        result.append(number);
        break;
      }
    }
  }
  return result;
}

// Each entry is compared by Value equality, so 3.0 finds the intent for 3. For example, [1, 15,
// 99] gives the start-call and send-message identifiers, and 99 is dropped.
std::vector<std::string> intentIdentifiersFromNumberArray(const Value& numbers) {
  std::vector<std::string> result;
  for (const Value& number : numbers.array()) {
    if (number == Value(kStartCallNumber) || number == Value(0) || number == Value(1)) {
      result.emplace_back(platform::INStartCallIntentIdentifier);
      continue;
    }
    for (const auto& [candidate, intent] : kNumberedIntents) {
      if (number == Value(candidate)) {
        result.emplace_back(intent);
        break;
      }
    }
  }
  return result;
}

}  // namespace ChimelyCoreUtil
