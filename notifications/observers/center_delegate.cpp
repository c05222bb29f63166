/*
 * Places the process's one centre delegate between the notification centre and the delegate that
 * stood there before. Each callback is split by whether the request's user info holds the module's
 * notification. The module's own notifications become core events sent through the delegate
 * holder, with foreground options read from their "ios" settings and a rolling top-up after
 * rolling occurrences. Other notifications go to the remembered original delegate only when its
 * capability bits allow, and otherwise get a default answer. The original delegate and its bits
 * are written together by storeOriginalDelegate and read together by originalDelegateRecord. Press
 * details are kept as the initial notification until getInitialNotification, once launch is marked
 * gathered, hands them to the waiting block.
 */
#include "notifications/observers/center_delegate.h"

#include <utility>

#include "notifications/core/events.h"
#include "notifications/core/notification_parsing.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_operations.h"
#include "notifications/core/rolling_requests.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/foundation/log.h"
#include "platform/usernotifications/notification_response.h"

namespace {

using platform::UNNotificationPresentationOptions;
using platform::Value;
using Selector = platform::UNUserNotificationCenterDelegate::Selector;

// The system's handler must run at most once, whatever the other delegate
// does with the one we hand it. The handler runs outside the lock so that it
// may re-enter.
template <typename... Args>
std::function<void(Args...)> onceOnly(std::function<void(Args...)> handler) {
  // Shared by every copy of the returned function, so copies of one wrapped handler still run it
  // at most once in total.
  struct State {
    std::mutex lock;
    bool called = false;
  };
  auto state = std::make_shared<State>();
  return [state, handler = std::move(handler)](Args... args) {
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->called) return;
      // The flag is set before the handler runs, so a re-entrant or concurrent second call returns
      // here even while the first is still running; an empty handler still counts as called.
      state->called = true;
    }
    if (handler) handler(args...);
  };
}

// Non-dictionaries read as absent; a flag is a number's truth, anything else false.
bool presentationFlag(const Value& options, const char* key) {
  const Value& flag = options[key];
  // Example: {"sound": 1} turns sound on, while {"sound": "yes"} or a missing key leaves it off.
  return flag.isNumber() && flag.boolValue();
}

UNNotificationPresentationOptions presentationOptionsForNotification(const Value& notification) {
  const Value& options = notification["ios"]["foregroundPresentationOptions"];
  const bool badge = presentationFlag(options, "badge");
  const bool sound = presentationFlag(options, "sound");
  const bool banner = presentationFlag(options, "banner");
  const bool list = presentationFlag(options, "list");
  const bool alert = presentationFlag(options, "alert");

  UNNotificationPresentationOptions result = platform::UNNotificationPresentationOptionNone;
  if (badge) result |= platform::UNNotificationPresentationOptionBadge;
  if (sound) result |= platform::UNNotificationPresentationOptionSound;
  // Example: {"banner": 1, "alert": 1} gives Banner only, because any banner or list setting
  // overrides alert; {"alert": 1} alone gives Banner and List; no options at all give None.
  if (banner || list) {
    if (banner) result |= platform::UNNotificationPresentationOptionBanner;
    if (list) result |= platform::UNNotificationPresentationOptionList;
  } else if (alert) {
    // "alert" predates banner and list and means both.
    result |= platform::UNNotificationPresentationOptionBanner |
              platform::UNNotificationPresentationOptionList;
  }
  return result;
}

const Value& moduleNotificationOfRequest(const platform::UNNotificationRequestPtr& request) {
  // Never destroyed: the centre may still call while the process exits.
  static const Value* const nil = new Value;
  // A missing request reads as nil, which every caller treats as not the module's notification.
  if (!request) return *nil;
  return request->content()->userInfo()[ChimelyCore::kNotificationUserInfoKey];
}

}  // namespace

std::shared_ptr<ChimelyCoreUNUserNotificationCenter>
ChimelyCoreUNUserNotificationCenter::instance() {
  // Built with new because the constructor is private and make_shared could not reach it; the
  // function-local static is initialised once even under concurrent first calls.
  static const std::shared_ptr<ChimelyCoreUNUserNotificationCenter> center(
      new ChimelyCoreUNUserNotificationCenter);
  return center;
}

std::uint8_t ChimelyCoreUNUserNotificationCenter::originalDelegateRespondsTo() {
  // One instance per process, so its byte is the process's.
  const auto self = instance();
  std::lock_guard<std::mutex> lock(self->propertyMutex_);
  return self->originalDelegateRespondsTo_;
}

void ChimelyCoreUNUserNotificationCenter::rechainUserNotificationCenterDelegate() {
  // Held across the read, compare and set, so a concurrent re-chain cannot slip a different
  // displaced delegate in between reading the centre's delegate and replacing it.
  std::lock_guard<std::recursive_mutex> lock(monitor_);
  const CenterPtr center = Center::currentNotificationCenter();
  const std::shared_ptr<platform::UNUserNotificationCenterDelegate> current = center->delegate();
  // When this object is already installed it must not be stored as its own original delegate, or
  // forwards would call back into it; only the bits are refreshed.
  if (current.get() == this) {
    refreshOriginalDelegateSelectorFlags();
    return;
  }
  // A null displaced delegate stores an empty record with no bits, so nothing is forwarded
  // afterwards.
  storeOriginalDelegate(current);
  center->setDelegate(weak_from_this());
}

void ChimelyCoreUNUserNotificationCenter::observe() { rechainUserNotificationCenterDelegate(); }

void ChimelyCoreUNUserNotificationCenter::refreshOriginalDelegateSelectorFlags() {
  std::lock_guard<std::recursive_mutex> lock(monitor_);
  std::weak_ptr<platform::UNUserNotificationCenterDelegate> delegate;
  {
    std::lock_guard<std::mutex> properties(propertyMutex_);
    delegate = originalDelegate_;
  }
  storeOriginalDelegate(std::move(delegate));
}

void ChimelyCoreUNUserNotificationCenter::storeOriginalDelegate(
    std::weak_ptr<platform::UNUserNotificationCenterDelegate> delegate) {
  // The monitor keeps a concurrent store from pairing its delegate with
  // these bits.
  std::lock_guard<std::recursive_mutex> lock(monitor_);
  // The bits are computed before the property lock is taken, so the other delegate's respondsTo
  // runs under the monitor only.
  std::uint8_t flags = 0;
  if (const auto strong = delegate.lock()) {
    if (strong->respondsTo(Selector::WillPresentNotification)) flags |= RespondsToWillPresent;
    if (strong->respondsTo(Selector::DidReceiveNotificationResponse)) {
      flags |= RespondsToDidReceiveResponse;
    }
    if (strong->respondsTo(Selector::OpenSettingsForNotification)) flags |= RespondsToOpenSettings;
  }
  // Delegate and bits are written in one lock hold, so originalDelegateRecord never sees one
  // without the other.
  std::lock_guard<std::mutex> properties(propertyMutex_);
  originalDelegate_ = std::move(delegate);
  originalDelegateRespondsTo_ = flags;
}

ChimelyCoreUNUserNotificationCenter::OriginalDelegateRecord
ChimelyCoreUNUserNotificationCenter::originalDelegateRecord() const {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  OriginalDelegateRecord record;
  record.delegate = originalDelegate_.lock();
  // With an expired delegate the bits stay 0, so testing a bit alone is enough before callers use
  // the delegate.
  if (record.delegate) record.respondsTo = originalDelegateRespondsTo_;
  return record;
}

void ChimelyCoreUNUserNotificationCenter::markInitialNotificationGathered() {
  setInitialNotificationGathered(true);
}

void ChimelyCoreUNUserNotificationCenter::getInitialNotification() {
  // Before launch is marked gathered the request stays waiting; markInitialNotificationGathered
  // does not answer it, so this must be called again afterwards.
  if (!initialNotificationGathered()) return;
  const InitialNotificationBlock block = initialNotificationBlock();
  if (!block) return;
  const Value initial = initialNotification();
  // The kept detail is delivered only when the last response also named one of the module's
  // notifications with an "id"; it is cleared before the block runs, so it is delivered once.
  if (initial && notificationOpenedAppID()) {
    setInitialNotification(Value());
    block(nullptr, initial);
  } else {
    block(nullptr, Value());
  }
  // Cleared after the block runs, whether it received a notification or nil.
  setInitialNotificationBlock(nullptr);
}

bool ChimelyCoreUNUserNotificationCenter::isRollingTimestampNotificationRequest(
    const platform::UNNotificationRequestPtr& request) {
  if (!request) return false;
  // The trigger in the user info is read only when the identifier is not a rolling internal one.
  if (ChimelyCoreUtil::isRollingInternalNotificationId(Value(request->identifier()))) return true;
  return ChimelyCoreUtil::isRollingTimestampTrigger(
      request->content()->userInfo()[ChimelyCore::kTriggerUserInfoKey]);
}

void ChimelyCoreUNUserNotificationCenter::topUpRollingTimestampTriggersForLifecycleEvent(
    const std::string& eventName) {
  // eventName is captured by value because the completion may run after this call has returned.
  ChimelyCore::topUpRollingTimestampTriggersWithCompletion([eventName](platform::ErrorPtr error) {
    if (!error) return;
    platform::log("ChimelyCore: Failed to top up rolling timestamp triggers after %@: %@",
                  eventName, error);
  });
}

// Every selector is claimed, so the centre calls all three methods and each decides itself whether
// to forward.
bool ChimelyCoreUNUserNotificationCenter::respondsTo(Selector /*selector*/) const { return true; }

void ChimelyCoreUNUserNotificationCenter::willPresentNotification(
    const CenterPtr& center, const platform::UNNotificationPtr& notification,
    std::function<void(UNNotificationPresentationOptions)> completionHandler) {
  const platform::UNNotificationRequestPtr request =
      notification ? notification->request() : nullptr;
  const Value n = moduleNotificationOfRequest(request);
  // Computed for every notification but used only on the module's path.
  const bool rolling = isRollingTimestampNotificationRequest(request);

  if (n) {
    const UNNotificationPresentationOptions options = presentationOptionsForNotification(n);
    ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(ChimelyCore::eventBody(
        ChimelyCore::EventDelivered, Value::dict({{ChimelyCore::kEventNotificationKey, n}})));
    // The handler is called before the top-up starts, so the presentation does not wait for it.
    if (completionHandler) completionHandler(options);
    if (rolling) topUpRollingTimestampTriggersForLifecycleEvent("foreground delivery");
    return;
  }

  const OriginalDelegateRecord original = originalDelegateRecord();
  if (original.respondsTo & RespondsToWillPresent) {
    // Wrapped so the system's handler runs at most once even if the original delegate calls it
    // twice.
    original.delegate->willPresentNotification(center, notification,
                                               onceOnly(std::move(completionHandler)));
    return;
  }
  // Reached when there is no original delegate, it has expired, or it does not answer this method.
  if (completionHandler) completionHandler(kDefaultPresentationOptions);
}

void ChimelyCoreUNUserNotificationCenter::forwardResponse(
    const std::shared_ptr<platform::UNUserNotificationCenterDelegate>& delegate,
    const CenterPtr& center, const platform::UNNotificationResponsePtr& response,
    std::function<void()> completionHandler) {
  delegate->didReceiveNotificationResponse(center, response,
                                           onceOnly(std::move(completionHandler)));
}

void ChimelyCoreUNUserNotificationCenter::didReceiveNotificationResponse(
    const CenterPtr& center, const platform::UNNotificationResponsePtr& response,
    std::function<void()> completionHandler) {
  // Captures by reference, so once completionHandler is moved into forwardResponse this lambda
  // must not be called on that path.
  const auto complete = [&completionHandler] {
    if (completionHandler) completionHandler();
  };
  const platform::UNNotificationRequestPtr request =
      response && response->notification() ? response->notification()->request() : nullptr;
  Value n = moduleNotificationOfRequest(request);
  const bool rolling = isRollingTimestampNotificationRequest(request);

  // Every response decides which notification opened the application, even
  // one that is not the module's (then none of the module's did).
  setNotificationOpenedAppID(n ? n["id"] : Value());

  if (!n) {
    const OriginalDelegateRecord original = originalDelegateRecord();
    if (original.respondsTo & RespondsToDidReceiveResponse) {
      forwardResponse(original.delegate, center, response, std::move(completionHandler));
      return;
    }
    // With remote handling off, a notification that is not the module's is completed without any
    // event.
    if (!shouldHandleRemoteNotifications() || !request) {
      complete();
      return;
    }
    // The opened-app ID was already set from the nil n, so a notification parsed here leaves it
    // nil and getInitialNotification answers nothing for it.
    n = ChimelyCoreUtil::parseUNNotificationRequest(*request);
    if (!n) {
      complete();
      return;
    }
  }

  // n is non-nil here only when a request exists, and a request comes only from a response, so
  // response is non-null.
  const std::string& action = response->actionIdentifier();
  // A dismissal sends its event but is not stored as the initial notification.
  if (action == platform::UNNotificationDismissActionIdentifier) {
    ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(ChimelyCore::eventBody(
        ChimelyCore::EventDismissed, Value::dict({{ChimelyCore::kEventNotificationKey, n}})));
    complete();
    if (rolling) topUpRollingTimestampTriggersForLifecycleEvent("notification response");
    return;
  }

  const bool isDefault = action == platform::UNNotificationDefaultActionIdentifier;
  const ChimelyCore::EventType type =
      isDefault ? ChimelyCore::EventPressed : ChimelyCore::EventActionPressed;
  Value detail =
      Value::dict({{ChimelyCore::kEventNotificationKey, n},
                   {ChimelyCore::kEventPressActionKey,
                    Value::dict({{"id", isDefault ? std::string("default") : action}})}});
  if (const auto* text =
          dynamic_cast<const platform::UNTextInputNotificationResponse*>(response.get())) {
    detail.set(ChimelyCore::kEventInputKey, text->userText());
  }
  // Stored before the event is sent, so this press can later be answered by
  // getInitialNotification.
  setInitialNotification(detail);
  ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(
      ChimelyCore::eventBody(type, detail));
  complete();
  if (rolling) topUpRollingTimestampTriggersForLifecycleEvent("notification response");
}

void ChimelyCoreUNUserNotificationCenter::openSettingsForNotification(
    const CenterPtr& center, const platform::UNNotificationPtr& notification) {
  const OriginalDelegateRecord original = originalDelegateRecord();
  // With no answering original delegate the call is dropped; this object opens no settings itself.
  if (original.respondsTo & RespondsToOpenSettings) {
    original.delegate->openSettingsForNotification(center, notification);
  }
}

std::shared_ptr<platform::UNUserNotificationCenterDelegate>
ChimelyCoreUNUserNotificationCenter::originalDelegate() const {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return originalDelegate_.lock();
}

void ChimelyCoreUNUserNotificationCenter::setOriginalDelegate(
    std::weak_ptr<platform::UNUserNotificationCenterDelegate> delegate) {
  // Routed through storeOriginalDelegate so the bits are recomputed for the new delegate under the
  // monitor.
  storeOriginalDelegate(std::move(delegate));
}

Value ChimelyCoreUNUserNotificationCenter::initialNotification() const {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return initialNotification_;
}

void ChimelyCoreUNUserNotificationCenter::setInitialNotification(Value value) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  initialNotification_ = std::move(value);
}

ChimelyCoreUNUserNotificationCenter::InitialNotificationBlock
ChimelyCoreUNUserNotificationCenter::initialNotificationBlock() const {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return initialNotificationBlock_;
}

void ChimelyCoreUNUserNotificationCenter::setInitialNotificationBlock(
    InitialNotificationBlock block) {
  // Declared before the guard so that it is destroyed after the guard has released the lock.
  InitialNotificationBlock previous;
  std::lock_guard<std::mutex> lock(propertyMutex_);
  // The replaced block is destroyed after the lock is left: its captures may
  // call back in.
  previous.swap(initialNotificationBlock_);
  initialNotificationBlock_ = std::move(block);
}

Value ChimelyCoreUNUserNotificationCenter::notificationOpenedAppID() const {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  return notificationOpenedAppID_;
}

void ChimelyCoreUNUserNotificationCenter::setNotificationOpenedAppID(Value value) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  // Set on every response, to nil for notifications that are not the module's.
  notificationOpenedAppID_ = std::move(value);
}
