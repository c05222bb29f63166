// The application's notification categories as the script layer writes them,
// and the conversions between script dictionaries and the system's category,
// action and intent-identifier objects.
//
//   category  {"id", "summaryFormat", "hiddenPreviewsBodyPlaceholder",
//              "actions", "intentIdentifiers", "allowInCarPlay",
//              "hiddenPreviewsShowTitle", "hiddenPreviewsShowSubtitle",
//              "allowAnnouncement" (never read, always read back as false)}
//   action    {"id", "title", "destructive", "foreground",
//              "authenticationRequired", "input"}
//
// A flag is set only when its value equals true; read back it is the integer
// 0 or 1. "input" picks the kind of action: a dictionary gives a text-input
// action with its "buttonText" and "placeholderText"; any other present value
// a text-input action with neither; no "input" a plain action. Read back a
// text-input action gives a dictionary when it has a button title or a
// placeholder, else true; a plain action gives false.
//
// Script intent numbers name the system's intents: 2 to 24 map one to one,
// and 0, 1 and 25 all name the start-call intent, which reads back as 25.
// Numbers and identifiers outside that table are dropped silently.
//
// Input the system cannot take is skipped with a log line: a category entry
// that is not a dictionary with a string "id", an action entry that is not a
// dictionary with a string "id" and "title", "actions" or
// "intentIdentifiers" that are present but not arrays. A `categories` that is
// not an array changes nothing (it still completes with null). Texts that are
// not strings are left unset. One call logs its first ten such lines and then
// one line counting the rest, however many entries it skips.
//
// Threads: any calling thread (the module calls on the main queue).
// setNotificationCategories() runs wholly on the calling thread and completes
// before it returns, without waiting for the centre. getNotificationCategories()
// returns at once and completes on the centre's thread that answers. The
// converters share no state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/usernotifications/notification_category.h"

namespace ChimelyCore {

using platform::ErrorPtr;
using platform::Value;

// The error (always null here) and the array of category dictionaries.
using CategoriesCompletion = std::function<void(ErrorPtr, Value)>;

// One category dictionary per registered category, in the centre's order.
void getNotificationCategories(CategoriesCompletion block);

// Replaces every registered category with those of `categories` (an array of
// category dictionaries); an empty array removes them all. Completes with null.
void setNotificationCategories(const Value& categories, std::function<void(ErrorPtr)> block);

}  // namespace ChimelyCore

namespace ChimelyCoreUtil {

using platform::Value;

// Action dictionaries, in the order of `actions`.
Value notificationActionsToDictionaryArray(
    const std::vector<platform::UNNotificationActionPtr>& actions);

// System actions, in the order of the array `dictionaries`.
std::vector<platform::UNNotificationActionPtr> notificationActionsFromDictionaryArray(
    const Value& dictionaries);

// Script intent numbers for system intent identifiers, in order.
Value intentIdentifiersFromStringArray(const std::vector<std::string>& identifiers);

// System intent identifiers for the script intent numbers of the array
// `numbers`, in order; a number matches by numeric value (3.0 is 3).
std::vector<std::string> intentIdentifiersFromNumberArray(const Value& numbers);

}  // namespace ChimelyCoreUtil
