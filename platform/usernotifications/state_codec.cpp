/*
 * Converts the centre's requests, delivered notifications and categories to Values and back, with
 * one encode/decode pair for each kind, built from private helpers for triggers, sounds,
 * attachments, content and actions. Encoding writes each field the object holds and leaves
 * optional ones out when they are unset. Decoding walks the same keys, and a failure in any nested
 * helper sends null up to the top-level decode, so an entry is taken whole or not at all.
 * decodeRequest() ends with un_rules::requestRefusal(), so a decoded request is one the centre's
 * own calls would take.
 */
#include "platform/usernotifications/state_codec.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/usernotifications/request_rules.h"

namespace platform::un_codec {
namespace {

// Leaves the key out entirely when text is unset, so decoding reads it back as unset rather than
// as an empty string.
void setIfPresent(Value& dict, const char* key, const std::optional<std::string>& text) {
  if (text) dict.set(key, *text);
}

// Readings of an entry's fields. A missing field keeps the default it has in
// *out; one of another kind fails the reading, and with it the entry.
bool readString(const Value& value, std::string* out) {
  if (value.isNil()) return true;
  if (!value.isString()) return false;
  *out = value.string();
  return true;
}

bool readString(const Value& value, std::optional<std::string>* out) {
  if (value.isNil()) return true;
  if (!value.isString()) return false;
  *out = value.string();
  return true;
}

bool readBool(const Value& value, bool* out) {
  if (value.isNil()) return true;
  if (!value.isBoolean()) return false;
  *out = value.boolValue();
  return true;
}

// Option bits, as the platform's calls take them: 32 of them.
bool readOptions(const Value& value, std::uint32_t* out) {
  if (value.isNil()) return true;
  const std::optional<std::int64_t> bits = un_rules::integerOf(value);
  // Goes through integerOf(), so a stored 4.0 reads as 4; -1 and 4294967296 (2^32) are refused
  // rather than wrapped into the 32-bit field.
  if (!bits || *bits < 0 || *bits > std::numeric_limits<std::uint32_t>::max()) return false;
  *out = static_cast<std::uint32_t>(*bits);
  return true;
}

// Pairs a stored key with a pointer to the matching optional member, so encoding and decoding walk
// one table and cannot disagree on names.
struct ComponentField {
  const char* key;
  std::optional<std::int64_t> DateComponents::*field;
};

// Adding a component takes one entry here, and both encodeComponents() and decodeComponents() pick
// it up.
constexpr ComponentField kComponentFields[] = {
    {"year", &DateComponents::year},       {"month", &DateComponents::month},
    {"day", &DateComponents::day},         {"hour", &DateComponents::hour},
    {"minute", &DateComponents::minute},   {"second", &DateComponents::second},
    {"weekday", &DateComponents::weekday}, {"weekOfYear", &DateComponents::weekOfYear},
};

Value encodeComponents(const DateComponents& components) {
  Value dict = Value::dict();
  for (const ComponentField& f : kComponentFields) {
    // Only the components that are set are written; an unset one stays absent and decodes back to
    // nullopt.
    if (components.*f.field) dict.set(f.key, *(components.*f.field));
  }
  setIfPresent(dict, "timeZone", components.timeZone);
  return dict;
}

// The components as the calendar takes them (un_rules::requestRefusal()
// checks their ranges with the rest of the request).
std::optional<DateComponents> decodeComponents(const Value& dict) {
  DateComponents components;
  if (dict.isNil()) return components;
  if (!dict.isDictionary()) return std::nullopt;
  for (const ComponentField& f : kComponentFields) {
    const Value& field = dict[f.key];
    if (field.isNil()) continue;
    // Each present component must read as an integer. A string "5" or a real 6.5 fails the
    // components, and with them the trigger.
    const std::optional<std::int64_t> number = un_rules::integerOf(field);
    if (!number) return std::nullopt;
    components.*f.field = *number;
  }
  if (!readString(dict["timeZone"], &components.timeZone)) return std::nullopt;
  return components;
}

Value encodeTrigger(const UNNotificationTrigger& trigger) {
  // Calendar is tested before time interval. Anything that matches neither is written with type
  // "push" and no other fields.
  if (auto* calendar = dynamic_cast<const UNCalendarNotificationTrigger*>(&trigger)) {
    return Value::dict({{"type", "calendar"},
                        {"dateComponents", encodeComponents(calendar->dateComponents())},
                        {"repeats", calendar->repeats()}});
  }
  if (auto* interval = dynamic_cast<const UNTimeIntervalNotificationTrigger*>(&trigger)) {
    return Value::dict({{"type", "timeInterval"},
                        {"timeInterval", interval->timeInterval()},
                        {"repeats", interval->repeats()}});
  }
  return Value::dict({{"type", "push"}});
}

// Null for no trigger; *ok false for one that cannot be read.
UNNotificationTriggerPtr decodeTrigger(const Value& value, bool* ok) {
  *ok = true;
  // An absent trigger is valid: *ok stays true and the request has no trigger.
  if (value.isNil()) return nullptr;
  *ok = false;
  bool repeats = false;
  // From here *ok stays false until a known type decodes, so every early return means an
  // unreadable trigger. repeats is read before the type, so a non-boolean repeats fails even a
  // push trigger.
  if (!value.isDictionary() || !readBool(value["repeats"], &repeats)) return nullptr;
  const Value& type = value["type"];
  if (type == Value("calendar")) {
    std::optional<DateComponents> components = decodeComponents(value["dateComponents"]);
    if (!components) return nullptr;
    *ok = true;
    return UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(std::move(*components),
                                                                            repeats);
  }
  if (type == Value("timeInterval")) {
    // Only finiteness is checked here. An interval of 0 or below decodes, and then
    // requestRefusal() in decodeRequest() refuses it.
    const std::optional<double> interval = un_rules::finiteNumberOf(value["timeInterval"]);
    if (!interval) return nullptr;
    *ok = true;
    return UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(*interval, repeats);
  }
  if (type == Value("push")) {
    *ok = true;
    return UNPushNotificationTrigger::trigger();
  }
  return nullptr;
}

Value encodeSound(const UNNotificationSound& sound) {
  Value dict = Value::dict({{"critical", sound.isCritical()}});
  setIfPresent(dict, "name", sound.name());
  if (sound.volume()) dict.set("volume", static_cast<double>(*sound.volume()));
  return dict;
}

// *ok false for a sound that cannot be read; null for none.
UNNotificationSoundPtr decodeSound(const Value& value, bool* ok) {
  *ok = true;
  if (value.isNil()) return nullptr;
  std::optional<std::string> name;
  bool critical = false;
  std::optional<float> volume;
  // name and critical are checked first; a value that is not a dictionary, or fails either check,
  // falls through to *ok = false below.
  if (value.isDictionary() && readString(value["name"], &name) &&
      readBool(value["critical"], &critical)) {
    const Value& level = value["volume"];
    // With no volume key, the sound keeps its volume unset rather than taking a level.
    if (level.isNil()) {
      return std::make_shared<const UNNotificationSound>(std::move(name), critical, volume);
    }
    // A stored volume of 1.5 becomes 1.0 and -0.2 becomes 0.0. A volume that is not a number, or
    // not finite, fails the sound.
    if (const std::optional<double> number = un_rules::finiteNumberOf(level)) {
      // The sound clamps it to 0...1, within what a float holds.
      volume = static_cast<float>(std::clamp(*number, 0.0, 1.0));
      return std::make_shared<const UNNotificationSound>(std::move(name), critical, volume);
    }
  }
  *ok = false;
  return nullptr;
}

Value encodeAttachment(const UNNotificationAttachment& attachment) {
  // The URL goes out as its absolute string and comes back through Url::fromString(); nil options
  // are written as an empty dictionary.
  return Value::dict(
      {{"identifier", attachment.identifier()},
       {"url", attachment.url().absoluteString()},
       {"type", attachment.type()},
       {"options", attachment.options().isNil() ? Value::dict() : attachment.options()}});
}

// What attachmentWithIdentifier() made: a file URL, an identifier and one of
// the types the system shows. The file itself may have gone since, as on
// the phone, which does not look again.
UNNotificationAttachmentPtr decodeAttachment(const Value& value) {
  // An empty identifier, a URL that is not a string, or a type the attachment does not recognize
  // refuses the attachment before the URL is parsed.
  if (!value.isDictionary() || !value["identifier"].isNonEmptyString() ||
      !value["url"].isString() ||
      !UNNotificationAttachment::isRecognizedType(value["type"].string())) {
    return nullptr;
  }
  auto url = Url::fromString(value["url"].string());
  // A URL that parses but is not a file URL, such as an http one, is refused too.
  if (!url || !url->isFileURL()) return nullptr;
  return std::make_shared<const UNNotificationAttachment>(value["identifier"].string(), *url,
                                                          value["type"].string(), value["options"]);
}

Value encodeContent(const UNNotificationContent& content) {
  // The string fields are always written, empty or not. interruptionLevel goes out as its integer
  // value, which decodeContent() bounds to 0...3.
  Value dict = Value::dict({{"title", content.title()},
                            {"subtitle", content.subtitle()},
                            {"body", content.body()},
                            {"userInfo", content.userInfo()},
                            {"categoryIdentifier", content.categoryIdentifier()},
                            {"launchImageName", content.launchImageName()},
                            {"interruptionLevel", static_cast<int>(content.interruptionLevel())},
                            {"threadIdentifier", content.threadIdentifier()}});
  // badge, sound and targetContentIdentifier are written only when set, so each decodes back as
  // unset. attachments is always written, as an empty list when there are none.
  if (content.badge()) dict.set("badge", *content.badge());
  if (content.sound()) dict.set("sound", encodeSound(*content.sound()));
  setIfPresent(dict, "targetContentIdentifier", content.targetContentIdentifier());
  Value attachments = Value::list();
  for (const auto& attachment : content.attachments()) {
    attachments.append(encodeAttachment(*attachment));
  }
  dict.set("attachments", attachments);
  return dict;
}

// Null for a content with a field that cannot be read, or an attachment.
UNNotificationContentPtr decodeContent(const Value& value) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  std::string title, subtitle, body, category, launchImage, thread;
  std::optional<std::string> target;
  // All the string fields are read into locals first, so a bad field refuses the content before
  // any setter runs.
  if (!readString(value["title"], &title) || !readString(value["subtitle"], &subtitle) ||
      !readString(value["body"], &body) || !readString(value["categoryIdentifier"], &category) ||
      !readString(value["launchImageName"], &launchImage) ||
      !readString(value["threadIdentifier"], &thread) ||
      !readString(value["targetContentIdentifier"], &target)) {
    return nullptr;
  }
  content->setTitle(std::move(title));
  content->setSubtitle(std::move(subtitle));
  content->setBody(std::move(body));
  content->setCategoryIdentifier(std::move(category));
  content->setLaunchImageName(std::move(launchImage));
  content->setThreadIdentifier(std::move(thread));
  content->setTargetContentIdentifier(std::move(target));

  const Value& userInfo = value["userInfo"];
  // userInfo must be absent or a dictionary; the Value is passed to setUserInfo() as it stands,
  // nil included.
  if (!userInfo.isNil() && !userInfo.isDictionary()) return nullptr;
  content->setUserInfo(userInfo);
  if (const Value& badge = value["badge"]; !badge.isNil()) {
    // A badge of 3.0 reads as 3; a badge of 3.5 or a string fails the content.
    const std::optional<std::int64_t> number = un_rules::integerOf(badge);
    if (!number) return nullptr;
    content->setBadge(*number);
  }
  // A file that names no level has always read as passive.
  std::int64_t level = 0;
  if (const Value& stored = value["interruptionLevel"]; !stored.isNil()) {
    const std::optional<std::int64_t> number = un_rules::integerOf(stored);
    // The range test keeps the cast below to 0...3; a stored 4 or -1 fails the content.
    if (!number || *number < 0 || *number > 3) return nullptr;
    level = *number;
  }
  content->setInterruptionLevel(static_cast<UNNotificationInterruptionLevel>(level));
  bool ok = false;
  // decodeSound() reports failure through ok because a null sound is also a valid result, for
  // content without one.
  content->setSound(decodeSound(value["sound"], &ok));
  if (!ok) return nullptr;

  const Value& stored = value["attachments"];
  // attachments must be absent or a list; any other kind fails the content.
  if (!stored.isNil() && !stored.isArray()) return nullptr;
  std::vector<UNNotificationAttachmentPtr> attachments;
  for (const Value& item : stored.array()) {
    UNNotificationAttachmentPtr attachment = decodeAttachment(item);
    // Not dropped from its content: the whole entry goes aside with it.
    if (!attachment) return nullptr;
    attachments.push_back(std::move(attachment));
  }
  content->setAttachments(std::move(attachments));
  return content;
}

Value encodeAction(const UNNotificationAction& action) {
  // Options are stored as a signed 64-bit integer and read back through readOptions(), which
  // refuses anything past 32 bits.
  Value dict = Value::dict({{"identifier", action.identifier()},
                            {"title", action.title()},
                            {"options", static_cast<std::int64_t>(action.options())}});
  // A text-input action gets a textInput dictionary even when both its strings are unset; on
  // decoding, the key's presence alone selects the type.
  if (auto* text = dynamic_cast<const UNTextInputNotificationAction*>(&action)) {
    Value input = Value::dict();
    setIfPresent(input, "buttonTitle", text->textInputButtonTitle());
    setIfPresent(input, "placeholder", text->textInputPlaceholder());
    dict.set("textInput", input);
  }
  return dict;
}

UNNotificationActionPtr decodeAction(const Value& value) {
  std::string title;
  UNNotificationActionOptions options = UNNotificationActionOptionNone;
  // The identifier must be a string, though it may be empty; title defaults to empty and options
  // to none.
  if (!value.isDictionary() || !value["identifier"].isString() ||
      !readString(value["title"], &title) || !readOptions(value["options"], &options)) {
    return nullptr;
  }
  const Value& input = value["textInput"];
  // No textInput key decodes to a plain action; a present one, even an empty dictionary, makes a
  // text-input action.
  if (input.isNil()) {
    return UNNotificationAction::actionWithIdentifier(value["identifier"].string(),
                                                      std::move(title), options);
  }
  std::optional<std::string> buttonTitle, placeholder;
  if (!input.isDictionary() || !readString(input["buttonTitle"], &buttonTitle) ||
      !readString(input["placeholder"], &placeholder)) {
    return nullptr;
  }
  return UNTextInputNotificationAction::actionWithIdentifier(
      value["identifier"].string(), std::move(title), options, std::move(buttonTitle),
      std::move(placeholder));
}

}  // namespace

Value encodeRequest(const UNNotificationRequest& request) {
  Value dict = Value::dict(
      {{"identifier", request.identifier()}, {"content", encodeContent(*request.content())}});
  // trigger is left out when the request has none, and decodeTrigger() reads that back as no
  // trigger.
  if (request.trigger()) dict.set("trigger", encodeTrigger(*request.trigger()));
  return dict;
}

UNNotificationRequestPtr decodeRequest(const Value& value) {
  // identifier and content are required, unlike the defaulted fields deeper down.
  if (!value["identifier"].isString() || !value["content"].isDictionary()) return nullptr;
  bool ok = false;
  // The trigger is decoded before the content. An unreadable trigger fails the request, while a
  // missing one is fine.
  UNNotificationTriggerPtr trigger = decodeTrigger(value["trigger"], &ok);
  if (!ok) return nullptr;
  UNNotificationContentPtr content = decodeContent(value["content"]);
  if (!content) return nullptr;
  auto request = std::make_shared<const UNNotificationRequest>(
      value["identifier"].string(), std::move(content), std::move(trigger));
  // The same check the centre applies to a new request. An empty identifier, an interval of 0, or
  // a repeating interval under 60 seconds drops the entry here.
  if (un_rules::requestRefusal(*request)) return nullptr;
  return request;
}

Value encodeNotification(const UNNotification& notification) {
  return Value::dict(
      {{"date", notification.date()}, {"request", encodeRequest(*notification.request())}});
}

UNNotificationPtr decodeNotification(const Value& value) {
  // The delivery date must be a finite number; the request inside goes through all of
  // decodeRequest()'s checks.
  const std::optional<double> date = un_rules::finiteNumberOf(value["date"]);
  if (!date) return nullptr;
  UNNotificationRequestPtr request = decodeRequest(value["request"]);
  if (!request) return nullptr;
  return std::make_shared<const UNNotification>(*date, std::move(request));
}

Value encodeCategory(const UNNotificationCategory& category) {
  Value actions = Value::list();
  for (const auto& action : category.actions()) actions.append(encodeAction(*action));
  Value intents = Value::list();
  for (const auto& intent : category.intentIdentifiers()) intents.append(intent);
  // Category options, like action options, are stored as a signed 64-bit integer and read back
  // through readOptions().
  Value dict = Value::dict({{"identifier", category.identifier()},
                            {"actions", actions},
                            {"intentIdentifiers", intents},
                            {"options", static_cast<std::int64_t>(category.options())}});
  setIfPresent(dict, "hiddenPreviewsBodyPlaceholder", category.hiddenPreviewsBodyPlaceholder());
  setIfPresent(dict, "categorySummaryFormat", category.categorySummaryFormat());
  return dict;
}

UNNotificationCategoryPtr decodeCategory(const Value& value) {
  std::optional<std::string> placeholder, summaryFormat;
  UNNotificationCategoryOptions options = UNNotificationCategoryOptionNone;
  const Value& storedActions = value["actions"];
  const Value& storedIntents = value["intentIdentifiers"];
  // Every scalar field, and the kind of both lists, is checked before any action is decoded.
  if (!value["identifier"].isString() ||
      !readString(value["hiddenPreviewsBodyPlaceholder"], &placeholder) ||
      !readString(value["categorySummaryFormat"], &summaryFormat) ||
      !readOptions(value["options"], &options) ||
      (!storedActions.isNil() && !storedActions.isArray()) ||
      (!storedIntents.isNil() && !storedIntents.isArray())) {
    return nullptr;
  }
  std::vector<UNNotificationActionPtr> actions;
  for (const Value& item : storedActions.array()) {
    UNNotificationActionPtr action = decodeAction(item);
    // Not dropped from its category: the whole entry goes aside with it.
    if (!action) return nullptr;
    actions.push_back(std::move(action));
  }
  std::vector<std::string> intents;
  for (const Value& item : storedIntents.array()) {
    // One intent identifier that is not a string fails the whole category.
    if (!item.isString()) return nullptr;
    intents.push_back(item.string());
  }
  return UNNotificationCategory::categoryWithIdentifier(
      value["identifier"].string(), std::move(actions), std::move(intents), std::move(placeholder),
      std::move(summaryFormat), options);
}

}  // namespace platform::un_codec
