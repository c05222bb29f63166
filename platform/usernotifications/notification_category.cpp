/*
 * Builds the immutable action and category values declared in the header. Each factory returns a
 * shared pointer to a const object, made with make_shared from the moved-in arguments. Null
 * actions are removed in the category constructor, which the factories and direct construction
 * both go through, so a category made this way never holds a null action. The four-argument
 * category factory forwards to the six-argument one.
 */
#include "platform/usernotifications/notification_category.h"

#include <algorithm>

namespace platform {

UNNotificationActionPtr UNNotificationAction::actionWithIdentifier(
    std::string identifier, std::string title, UNNotificationActionOptions options) {
  return std::make_shared<const UNNotificationAction>(std::move(identifier), std::move(title),
                                                      options);
}

std::shared_ptr<const UNTextInputNotificationAction>
UNTextInputNotificationAction::actionWithIdentifier(
    std::string identifier, std::string title, UNNotificationActionOptions options,
    std::optional<std::string> textInputButtonTitle,
    std::optional<std::string> textInputPlaceholder) {
  // Returns the derived type so the caller can read the text-input fields. The pointer still
  // converts implicitly to UNNotificationActionPtr when it is put into a category's action list.
  return std::make_shared<const UNTextInputNotificationAction>(
      std::move(identifier), std::move(title), options, std::move(textInputButtonTitle),
      std::move(textInputPlaceholder));
}

UNNotificationCategory::UNNotificationCategory(
    std::string identifier, std::vector<UNNotificationActionPtr> actions,
    std::vector<std::string> intentIdentifiers,
    std::optional<std::string> hiddenPreviewsBodyPlaceholder,
    std::optional<std::string> categorySummaryFormat, UNNotificationCategoryOptions options)
    : identifier_(std::move(identifier)),
      actions_(std::move(actions)),
      intentIdentifiers_(std::move(intentIdentifiers)),
      hiddenPreviewsBodyPlaceholder_(std::move(hiddenPreviewsBodyPlaceholder)),
      categorySummaryFormat_(std::move(categorySummaryFormat)),
      options_(options) {
  // Removes every null pointer in one pass with C++20 std::erase and keeps the order of the rest;
  // e.g. {a, nullptr, b} becomes {a, b}. It runs after the member moves, so it acts on the stored
  // vector.
  std::erase(actions_, nullptr);
}

UNNotificationCategoryPtr UNNotificationCategory::categoryWithIdentifier(
    std::string identifier, std::vector<UNNotificationActionPtr> actions,
    std::vector<std::string> intentIdentifiers,
    std::optional<std::string> hiddenPreviewsBodyPlaceholder,
    std::optional<std::string> categorySummaryFormat, UNNotificationCategoryOptions options) {
  return std::make_shared<const UNNotificationCategory>(
      std::move(identifier), std::move(actions), std::move(intentIdentifiers),
      std::move(hiddenPreviewsBodyPlaceholder), std::move(categorySummaryFormat), options);
}

UNNotificationCategoryPtr UNNotificationCategory::categoryWithIdentifier(
    std::string identifier, std::vector<UNNotificationActionPtr> actions,
    std::vector<std::string> intentIdentifiers, UNNotificationCategoryOptions options) {
  // Passes nullopt for both texts, so hiddenPreviewsBodyPlaceholder() and categorySummaryFormat()
  // report no value rather than an empty string.
  return categoryWithIdentifier(std::move(identifier), std::move(actions),
                                std::move(intentIdentifiers), std::nullopt, std::nullopt, options);
}

}  // namespace platform
