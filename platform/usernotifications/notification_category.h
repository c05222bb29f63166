// Actions and categories: the buttons a notification offers and the named
// sets of them that a notification picks through its category identifier.
//
// UNNotificationAction is a button; UNTextInputNotificationAction a button
// that asks for text (its button title and placeholder may be unset).
// UNNotificationCategory groups actions with intent identifiers, an optional
// body placeholder shown when previews are hidden, an optional summary format
// and option bits.
//
// Threads: immutable values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using UNNotificationActionOptions = std::uint32_t;
// Action options are bit flags meant to be OR-ed together. Each named value is a distinct power of
// two, so AuthenticationRequired | Foreground is 5, and a flag is tested with options & flag.
inline constexpr UNNotificationActionOptions UNNotificationActionOptionNone = 0;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionAuthenticationRequired = 1;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionDestructive = 2;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionForeground = 4;

using UNNotificationCategoryOptions = std::uint32_t;
// Category option bits combine the same way, as powers of two from 1 to 16; e.g.
// CustomDismissAction | HiddenPreviewsShowTitle gives 5.
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionNone = 0;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionCustomDismissAction = 1;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionAllowInCarPlay = 2;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionHiddenPreviewsShowTitle =
    4;
inline constexpr UNNotificationCategoryOptions
    UNNotificationCategoryOptionHiddenPreviewsShowSubtitle = 8;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionAllowAnnouncement = 16;

class UNNotificationAction;
using UNNotificationActionPtr = std::shared_ptr<const UNNotificationAction>;

// The constructor stores its arguments as given, with no checks on identifier, title or option
// bits. The factory only wraps the object in a shared pointer to const.
class UNNotificationAction {
 public:
  static UNNotificationActionPtr actionWithIdentifier(std::string identifier, std::string title,
                                                      UNNotificationActionOptions options);

  UNNotificationAction(std::string identifier, std::string title,
                       UNNotificationActionOptions options)
      : identifier_(std::move(identifier)), title_(std::move(title)), options_(options) {}
  // The virtual destructor makes the class polymorphic, so code holding a UNNotificationActionPtr
  // can recover the text-input kind with std::dynamic_pointer_cast.
  virtual ~UNNotificationAction() = default;

  const std::string& identifier() const { return identifier_; }
  const std::string& title() const { return title_; }
  UNNotificationActionOptions options() const { return options_; }

 private:
  std::string identifier_;
  std::string title_;
  UNNotificationActionOptions options_;
};

// Text input is the only refinement of an action. Its two optional strings keep an unset value
// (nullopt) apart from an explicitly empty one.
class UNTextInputNotificationAction final : public UNNotificationAction {
 public:
  static std::shared_ptr<const UNTextInputNotificationAction> actionWithIdentifier(
      std::string identifier, std::string title, UNNotificationActionOptions options,
      std::optional<std::string> textInputButtonTitle,
      std::optional<std::string> textInputPlaceholder);

  UNTextInputNotificationAction(std::string identifier, std::string title,
                                UNNotificationActionOptions options,
                                std::optional<std::string> textInputButtonTitle,
                                std::optional<std::string> textInputPlaceholder)
      : UNNotificationAction(std::move(identifier), std::move(title), options),
        textInputButtonTitle_(std::move(textInputButtonTitle)),
        textInputPlaceholder_(std::move(textInputPlaceholder)) {}

  const std::optional<std::string>& textInputButtonTitle() const { return textInputButtonTitle_; }
  const std::optional<std::string>& textInputPlaceholder() const { return textInputPlaceholder_; }

 private:
  std::optional<std::string> textInputButtonTitle_;
  std::optional<std::string> textInputPlaceholder_;
};

class UNNotificationCategory;
using UNNotificationCategoryPtr = std::shared_ptr<const UNNotificationCategory>;

// Every member is set in the constructor and afterwards only read through the getters. The
// constructor drops null actions before anything can read them.
class UNNotificationCategory {
 public:
  // Null actions are dropped.
  static UNNotificationCategoryPtr categoryWithIdentifier(
      std::string identifier, std::vector<UNNotificationActionPtr> actions,
      std::vector<std::string> intentIdentifiers,
      std::optional<std::string> hiddenPreviewsBodyPlaceholder,
      std::optional<std::string> categorySummaryFormat, UNNotificationCategoryOptions options);
  // Shorter form for a category with no preview placeholder and no summary format; both stay
  // unset.
  static UNNotificationCategoryPtr categoryWithIdentifier(
      std::string identifier, std::vector<UNNotificationActionPtr> actions,
      std::vector<std::string> intentIdentifiers, UNNotificationCategoryOptions options);

  // Public, so a category can be rebuilt directly. Null actions are still dropped here, so the
  // factory is not needed to keep that rule.
  UNNotificationCategory(std::string identifier, std::vector<UNNotificationActionPtr> actions,
                         std::vector<std::string> intentIdentifiers,
                         std::optional<std::string> hiddenPreviewsBodyPlaceholder,
                         std::optional<std::string> categorySummaryFormat,
                         UNNotificationCategoryOptions options);

  const std::string& identifier() const { return identifier_; }
  const std::vector<UNNotificationActionPtr>& actions() const { return actions_; }
  const std::vector<std::string>& intentIdentifiers() const { return intentIdentifiers_; }
  const std::optional<std::string>& hiddenPreviewsBodyPlaceholder() const {
    return hiddenPreviewsBodyPlaceholder_;
  }
  const std::optional<std::string>& categorySummaryFormat() const { return categorySummaryFormat_; }
  UNNotificationCategoryOptions options() const { return options_; }

 private:
  std::string identifier_;
  // Shared pointers to const actions, so several categories may hold the same action object. The
  // order given by the caller is kept.
  std::vector<UNNotificationActionPtr> actions_;
  std::vector<std::string> intentIdentifiers_;
  std::optional<std::string> hiddenPreviewsBodyPlaceholder_;
  std::optional<std::string> categorySummaryFormat_;
  // Category option bits as given; no combination is checked.
  UNNotificationCategoryOptions options_;
};

}  // namespace platform
