#include "platform/usernotifications/state_codec.h"

namespace platform::un_codec {
namespace {

void setIfPresent(Value& dict, const char* key, const std::optional<std::string>& text) {
  if (text) dict.set(key, *text);
}

std::optional<std::string> optionalString(const Value& value) {
  if (!value.isString()) return std::nullopt;
  return value.string();
}

struct ComponentField {
  const char* key;
  std::optional<std::int64_t> DateComponents::*field;
};

constexpr ComponentField kComponentFields[] = {
    {"year", &DateComponents::year},       {"month", &DateComponents::month},
    {"day", &DateComponents::day},         {"hour", &DateComponents::hour},
    {"minute", &DateComponents::minute},   {"second", &DateComponents::second},
    {"weekday", &DateComponents::weekday}, {"weekOfYear", &DateComponents::weekOfYear},
};

Value encodeComponents(const DateComponents& components) {
  Value dict = Value::dict();
  for (const ComponentField& f : kComponentFields) {
    if (components.*f.field) dict.set(f.key, *(components.*f.field));
  }
  setIfPresent(dict, "timeZone", components.timeZone);
  return dict;
}

DateComponents decodeComponents(const Value& dict) {
  DateComponents components;
  for (const ComponentField& f : kComponentFields) {
    if (dict[f.key].isNumber()) components.*f.field = dict[f.key].int64Value();
  }
  components.timeZone = optionalString(dict["timeZone"]);
  return components;
}

Value encodeTrigger(const UNNotificationTrigger& trigger) {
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
  if (value.isNil()) return nullptr;
  const std::string& type = value["type"].string();
  const bool repeats = value["repeats"].boolValue();
  if (type == "calendar") {
    return UNCalendarNotificationTrigger::triggerWithDateMatchingComponents(
        decodeComponents(value["dateComponents"]), repeats);
  }
  if (type == "timeInterval" && value["timeInterval"].isNumber()) {
    return UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(
        value["timeInterval"].doubleValue(), repeats);
  }
  if (type == "push") return UNPushNotificationTrigger::trigger();
  *ok = false;
  return nullptr;
}

Value encodeSound(const UNNotificationSound& sound) {
  Value dict = Value::dict({{"critical", sound.isCritical()}});
  setIfPresent(dict, "name", sound.name());
  if (sound.volume()) dict.set("volume", static_cast<double>(*sound.volume()));
  return dict;
}

UNNotificationSoundPtr decodeSound(const Value& value) {
  if (!value.isDictionary()) return nullptr;
  std::optional<float> volume;
  if (value["volume"].isNumber()) volume = static_cast<float>(value["volume"].doubleValue());
  return std::make_shared<const UNNotificationSound>(optionalString(value["name"]),
                                                     value["critical"].boolValue(), volume);
}

Value encodeAttachment(const UNNotificationAttachment& attachment) {
  return Value::dict(
      {{"identifier", attachment.identifier()},
       {"url", attachment.url().absoluteString()},
       {"type", attachment.type()},
       {"options", attachment.options().isNil() ? Value::dict() : attachment.options()}});
}

UNNotificationAttachmentPtr decodeAttachment(const Value& value) {
  auto url = Url::fromString(value["url"].string());
  if (!url) return nullptr;
  return std::make_shared<const UNNotificationAttachment>(value["identifier"].string(), *url,
                                                          value["type"].string(), value["options"]);
}

Value encodeContent(const UNNotificationContent& content) {
  Value dict = Value::dict({{"title", content.title()},
                            {"subtitle", content.subtitle()},
                            {"body", content.body()},
                            {"userInfo", content.userInfo()},
                            {"categoryIdentifier", content.categoryIdentifier()},
                            {"launchImageName", content.launchImageName()},
                            {"interruptionLevel", static_cast<int>(content.interruptionLevel())},
                            {"threadIdentifier", content.threadIdentifier()}});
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

UNNotificationContentPtr decodeContent(const Value& value) {
  auto content = std::make_shared<UNMutableNotificationContent>();
  content->setTitle(value["title"].string());
  content->setSubtitle(value["subtitle"].string());
  content->setBody(value["body"].string());
  content->setUserInfo(value["userInfo"]);
  if (value["badge"].isNumber()) content->setBadge(value["badge"].int64Value());
  content->setCategoryIdentifier(value["categoryIdentifier"].string());
  content->setLaunchImageName(value["launchImageName"].string());
  const std::int64_t level = value["interruptionLevel"].int64Value();
  content->setInterruptionLevel(level >= 0 && level <= 3
                                    ? static_cast<UNNotificationInterruptionLevel>(level)
                                    : UNNotificationInterruptionLevel::Active);
  content->setSound(decodeSound(value["sound"]));
  content->setThreadIdentifier(value["threadIdentifier"].string());
  content->setTargetContentIdentifier(optionalString(value["targetContentIdentifier"]));
  std::vector<UNNotificationAttachmentPtr> attachments;
  for (const Value& item : value["attachments"].array())
    attachments.push_back(decodeAttachment(item));
  content->setAttachments(std::move(attachments));
  return content;
}

Value encodeAction(const UNNotificationAction& action) {
  Value dict = Value::dict({{"identifier", action.identifier()},
                            {"title", action.title()},
                            {"options", static_cast<std::int64_t>(action.options())}});
  if (auto* text = dynamic_cast<const UNTextInputNotificationAction*>(&action)) {
    Value input = Value::dict();
    setIfPresent(input, "buttonTitle", text->textInputButtonTitle());
    setIfPresent(input, "placeholder", text->textInputPlaceholder());
    dict.set("textInput", input);
  }
  return dict;
}

UNNotificationActionPtr decodeAction(const Value& value) {
  if (!value.isDictionary()) return nullptr;
  const auto options = static_cast<UNNotificationActionOptions>(value["options"].int64Value());
  const Value& input = value["textInput"];
  if (input.isDictionary()) {
    return UNTextInputNotificationAction::actionWithIdentifier(
        value["identifier"].string(), value["title"].string(), options,
        optionalString(input["buttonTitle"]), optionalString(input["placeholder"]));
  }
  return UNNotificationAction::actionWithIdentifier(value["identifier"].string(),
                                                    value["title"].string(), options);
}

}  // namespace

Value encodeRequest(const UNNotificationRequest& request) {
  Value dict = Value::dict(
      {{"identifier", request.identifier()}, {"content", encodeContent(*request.content())}});
  if (request.trigger()) dict.set("trigger", encodeTrigger(*request.trigger()));
  return dict;
}

UNNotificationRequestPtr decodeRequest(const Value& value) {
  if (!value["identifier"].isString() || !value["content"].isDictionary()) return nullptr;
  bool ok = false;
  UNNotificationTriggerPtr trigger = decodeTrigger(value["trigger"], &ok);
  if (!ok) return nullptr;
  return std::make_shared<const UNNotificationRequest>(
      value["identifier"].string(), decodeContent(value["content"]), std::move(trigger));
}

Value encodeNotification(const UNNotification& notification) {
  return Value::dict(
      {{"date", notification.date()}, {"request", encodeRequest(*notification.request())}});
}

UNNotificationPtr decodeNotification(const Value& value) {
  UNNotificationRequestPtr request = decodeRequest(value["request"]);
  if (!request || !value["date"].isNumber()) return nullptr;
  return std::make_shared<const UNNotification>(value["date"].doubleValue(), std::move(request));
}

Value encodeCategory(const UNNotificationCategory& category) {
  Value actions = Value::list();
  for (const auto& action : category.actions()) actions.append(encodeAction(*action));
  Value intents = Value::list();
  for (const auto& intent : category.intentIdentifiers()) intents.append(intent);
  Value dict = Value::dict({{"identifier", category.identifier()},
                            {"actions", actions},
                            {"intentIdentifiers", intents},
                            {"options", static_cast<std::int64_t>(category.options())}});
  setIfPresent(dict, "hiddenPreviewsBodyPlaceholder", category.hiddenPreviewsBodyPlaceholder());
  setIfPresent(dict, "categorySummaryFormat", category.categorySummaryFormat());
  return dict;
}

UNNotificationCategoryPtr decodeCategory(const Value& value) {
  if (!value["identifier"].isString()) return nullptr;
  std::vector<UNNotificationActionPtr> actions;
  for (const Value& item : value["actions"].array()) actions.push_back(decodeAction(item));
  std::vector<std::string> intents;
  for (const Value& item : value["intentIdentifiers"].array()) {
    if (item.isString()) intents.push_back(item.string());
  }
  return UNNotificationCategory::categoryWithIdentifier(
      value["identifier"].string(), std::move(actions), std::move(intents),
      optionalString(value["hiddenPreviewsBodyPlaceholder"]),
      optionalString(value["categorySummaryFormat"]),
      static_cast<UNNotificationCategoryOptions>(value["options"].int64Value()));
}

}  // namespace platform::un_codec
