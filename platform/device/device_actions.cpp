// What the user does with a delivered notification.
#include <algorithm>

#include "platform/device/device.h"
#include "platform/device/device_error.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/usernotifications/state_codec.h"

namespace platform::device {
namespace {

// The outcome decide() fills in for respond(): the response to pass on, plus two flags that send
// it to handOver() or leaveForNextLaunch(). Those flags decide whether the application hears of
// the response at all and whether it is brought forward first.
struct Decision {
  // Set only when decide() returns no error; a text-input response when the chosen action takes
  // text, otherwise a plain response.
  UNNotificationResponsePtr response;
  // The application hears of it (a dismiss only with the custom-dismiss
  // option).
  bool reported = true;
  // It brings the application to the foreground.
  bool foreground = false;
};

// Returns the first category whose identifier matches, skipping null entries; nullptr when none
// matches, which decide() reports as an unregistered category.
UNNotificationCategoryPtr categoryNamed(const std::vector<UNNotificationCategoryPtr>& categories,
                                        const std::string& identifier) {
  auto it = std::find_if(categories.begin(), categories.end(),
                         [&](const auto& c) { return c && c->identifier() == identifier; });
  return it == categories.end() ? nullptr : *it;
}

// The system's identifier for a short form, unless the category has an
// action of that very identifier.
std::string expandShortForm(const std::string& actionIdentifier,
                            const UNNotificationCategoryPtr& category) {
  // Only the two short forms have a full form; any other identifier passes through unchanged.
  const char* full =
      actionIdentifier == Device::kDefaultActionShortForm   ? UNNotificationDefaultActionIdentifier
      : actionIdentifier == Device::kDismissActionShortForm ? UNNotificationDismissActionIdentifier
                                                            : nullptr;
  if (!full) return actionIdentifier;
  if (category) {
    // A category action whose identifier is the short form itself takes precedence over the system
    // meaning, so the short form then chooses that action.
    for (const auto& action : category->actions()) {
      if (action && action->identifier() == actionIdentifier) return actionIdentifier;
    }
  }
  return full;
}

// The response the user's choice makes, or an error when the notification
// does not offer that choice.
ErrorPtr decide(const UNNotificationPtr& notification, const UNNotificationCategoryPtr& category,
                const std::string& chosen, const std::optional<std::string>& text,
                Decision* decision) {
  const std::string& identifier = notification->request()->identifier();
  const std::string actionIdentifier = expandShortForm(chosen, category);
  // Default and dismiss are system actions that any notification offers, with or without a
  // category, so they skip the category's action list.
  if (actionIdentifier == UNNotificationDefaultActionIdentifier ||
      actionIdentifier == UNNotificationDismissActionIdentifier) {
    if (text) {
      return makeDeviceError(kDeviceNoSuchAction, "Only a text-input action takes text; " +
                                                      actionIdentifier + " is not one");
    }
    const bool dismiss = actionIdentifier == UNNotificationDismissActionIdentifier;
    decision->response =
        std::make_shared<const UNNotificationResponse>(notification, actionIdentifier);
    // A tap is always reported; a dismiss only when the category asks for custom dismiss. For
    // example, dismissing a notification whose category is unregistered gives reported false, so
    // the notification is only taken off the delivered list.
    decision->reported =
        !dismiss ||
        (category && (category->options() & UNNotificationCategoryOptionCustomDismissAction));
    // Opening brings the application forward; a dismiss never does.
    decision->foreground = !dismiss;
    return nullptr;
  }
  // Any other identifier must name one of the category's own actions; with no category, every such
  // identifier fails below.
  UNNotificationActionPtr action;
  if (category) {
    auto it = std::find_if(category->actions().begin(), category->actions().end(),
                           [&](const auto& a) { return a && a->identifier() == actionIdentifier; });
    if (it != category->actions().end()) action = *it;
  }
  if (!action) {
    const std::string categoryName = notification->request()->content()->categoryIdentifier();
    // The message distinguishes three cases: the notification names no category, it names one that
    // is not registered, or the registered category lacks the action.
    return makeDeviceError(
        kDeviceNoSuchAction,
        "Notification " + identifier + " offers no action " + actionIdentifier +
            (categoryName.empty()
                 ? " (it has no category)"
                 : " (category " + categoryName + (category ? ")" : " is not registered)")));
  }
  // Whether the response carries text follows the action's dynamic type, not whether text was
  // given.
  const bool textInput = dynamic_cast<const UNTextInputNotificationAction*>(action.get());
  if (text && !textInput) {
    return makeDeviceError(
        kDeviceNoSuchAction,
        "Action " + actionIdentifier + " takes no text; it is not a text-input action");
  }
  // A text-input action chosen without text, through chooseAction(), still yields a text response,
  // with empty user text.
  if (textInput) {
    decision->response = std::make_shared<const UNTextInputNotificationResponse>(
        notification, actionIdentifier, text.value_or(""));
  } else {
    decision->response =
        std::make_shared<const UNNotificationResponse>(notification, actionIdentifier);
  }
  // Only the action's foreground option brings the application forward; reported keeps its default
  // of true for every named action.
  decision->foreground = action->options() & UNNotificationActionOptionForeground;
  return nullptr;
}

}  // namespace

// Each public entry point funnels into respond(); tap and dismiss pass the full system
// identifiers, which expandShortForm() leaves unchanged.
void Device::tap(const std::string& identifier, Completion completion) {
  respond(identifier, UNNotificationDefaultActionIdentifier, std::nullopt, std::move(completion));
}

void Device::chooseAction(const std::string& identifier, const std::string& actionIdentifier,
                          Completion completion) {
  respond(identifier, actionIdentifier, std::nullopt, std::move(completion));
}

void Device::reply(const std::string& identifier, const std::string& actionIdentifier,
                   std::string text, Completion completion) {
  respond(identifier, actionIdentifier, std::move(text), std::move(completion));
}

void Device::dismiss(const std::string& identifier, Completion completion) {
  respond(identifier, UNNotificationDismissActionIdentifier, std::nullopt, std::move(completion));
}

// Two asynchronous lookups run in sequence, delivered notifications and then registered
// categories, so the decision sees the category as registered when the response is made. Every
// failure ends in the completion with a device error; success passes the completion on to
// handOver() or leaveForNextLaunch().
void Device::respond(const std::string& identifier, const std::string& actionIdentifier,
                     std::optional<std::string> text, Completion completion) {
  // Wraps the completion so that callers may pass an empty one.
  auto done = [completion = std::move(completion)](ErrorPtr error) {
    if (completion) completion(std::move(error));
  };
  auto center = notificationCenter();
  // The device is captured as a shared pointer so it outlives the asynchronous callbacks; the
  // strings are copied because the caller's arguments may be gone by then.
  center->getDeliveredNotifications([self = shared_from_this(), center, identifier,
                                     actionIdentifier, text,
                                     done](std::vector<UNNotificationPtr> delivered) {
    // The first delivered notification with the identifier is used.
    auto it = std::find_if(delivered.begin(), delivered.end(), [&](const UNNotificationPtr& n) {
      return n->request()->identifier() == identifier;
    });
    if (it == delivered.end()) {
      done(makeDeviceError(kDeviceNoSuchNotification,
                           "No delivered notification has the identifier " + identifier));
      return;
    }
    UNNotificationPtr notification = *it;
    center->getNotificationCategories([self, notification, actionIdentifier, text,
                                       done](std::vector<UNNotificationCategoryPtr> categories) {
      Decision decision;
      auto category =
          categoryNamed(categories, notification->request()->content()->categoryIdentifier());
      if (ErrorPtr error = decide(notification, category, actionIdentifier, text, &decision)) {
        done(error);
        return;
      }
      // A running application is handed the response now; otherwise it is stored and the
      // application receives it when it next launches.
      if (self->isApplicationRunning()) {
        self->handOver(decision.response, decision.reported, decision.foreground, done);
      } else {
        self->leaveForNextLaunch(decision.response, decision.reported, decision.foreground, done);
      }
    });
  });
}

// An unreported response, a dismiss without custom dismiss, only takes the notification off the
// delivered list, and the centre's completion becomes the caller's.
void Device::handOver(UNNotificationResponsePtr response, bool reported, bool foreground,
                      Completion completion) {
  auto center = notificationCenter();
  if (!reported) {
    center->removeDeliveredNotificationsWithIdentifiers(
        {response->notification()->request()->identifier()}, std::move(completion));
    return;
  }
  auto deliver = [center, response, completion] { center->deliverResponse(response, completion); };
  // A response that does not open the application is delivered at once, on the current thread.
  if (!foreground) {
    deliver();
    return;
  }
  // Opening a notification brings the application forward before it hears
  // of the response, so it handles the response as an active application.
  dispatch::async(dispatch::mainQueue(), [self = shared_from_this(), deliver] {
    // becomeActive() runs on the main queue before delivery, and the response is delivered right
    // after it from the same block.
    self->becomeActive();
    deliver();
  });
}

void Device::leaveForNextLaunch(UNNotificationResponsePtr response, bool reported, bool foreground,
                                Completion completion) {
  auto center = notificationCenter();
  const UNNotificationPtr& notification = response->notification();
  const std::string identifier = notification->request()->identifier();
  // As in handOver(), an unreported response is only removed and nothing is stored.
  if (!reported) {
    center->removeDeliveredNotificationsWithIdentifiers({identifier}, std::move(completion));
    return;
  }
  // The stored entry holds the encoded notification, the action identifier and whether the
  // application should open, enough to rebuild the response at launch.
  Value entry = Value::dict({{"notification", un_codec::encodeNotification(*notification)},
                             {"actionIdentifier", response->actionIdentifier()},
                             {"opensApplication", foreground}});
  // Only a text-input response adds userText.
  if (auto* text = dynamic_cast<const UNTextInputNotificationResponse*>(response.get())) {
    entry.set("userText", text->userText());
  }
  // The response is kept before the notification leaves the list: a tap
  // whose response the file refuses has changed nothing, and one whose
  // removal the centre refuses takes its response back. The other order
  // would lose the tap when the second write fails. A response whose file
  // took its place but could not be flushed is kept as the file holds it.
  ErrorPtr error;
  bool kept = false;
  // Stops only when update() fails and the entry did not reach the state; with kept true the entry
  // is stored despite the failure, and removal goes ahead.
  if (!update([&](DeviceState& s) { s.pendingResponses.append(entry); }, &error, &kept) &&
      !kept) {
    log("Device: could not keep the response for the next launch: %@",
        error->localizedDescription());
    completion(error);
    return;
  }
  center->removeDeliveredNotificationsWithIdentifiers(
      {identifier}, [self = shared_from_this(), entry, completion](ErrorPtr refused) {
        if (!refused) {
          completion(nullptr);
          return;
        }
        ErrorPtr putBack;
        bool takenBack = false;
        // Takes back exactly this entry by removing a one-element list from the pending responses.
        if (!self->update(
                [&](DeviceState& s) {
                  s.pendingResponses =
                      DeviceState::responsesWithout(s.pendingResponses, Value::list({entry}));
                },
                &putBack, &takenBack) &&
            !takenBack) {
          // The launch then hears of the tap and takes the notification off
          // the list itself, as a tap would have.
          refused = makeDeviceError(
              kDeviceStateNotStored,
              refused->localizedDescription() +
                  "; the response could not be taken back and reaches the application at its "
                  "next launch: " +
                  putBack->localizedDescription());
        }
        // The refusal reaches the caller even when the entry was taken back, so the whole tap
        // reports failure.
        completion(refused);
      });
}

}  // namespace platform::device
