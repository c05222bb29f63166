/*
 * Shows a notification at once or schedules it with a trigger, and reports success as core events
 * through the delegate holder. Both entry points first rechain the centre delegate, then leave the
 * main queue for the default global queue, where the id is checked and the content is built.
 * displayNotification then adds a trigger-less request on the main queue.
 * createTriggerNotification hands rolling timestamp triggers to the rolling path and passes other
 * readable triggers to addNotificationRequestBesideRollingTriggers. Early exits complete later on
 * the main queue, while completions after an addition run on the thread of the centre's callback.
 */
#include "notifications/core/show_schedule.h"

#include "notifications/core/application_object.h"
#include "notifications/core/events.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_operations.h"
#include "notifications/core/system_triggers.h"
#include "notifications/core/trigger_content.h"
#include "notifications/observers/center_delegate.h"
#include "notifications/observers/delegate_holder.h"
#include "platform/dispatch/queue.h"

namespace ChimelyCore {

namespace {

using platform::UNNotificationRequest;
using platform::UNUserNotificationCenter;

// Wraps the detail under kEventNotificationKey in an event body of `type` and hands it to the
// shared delegate holder.
void sendEvent(EventType type, const Value& notificationDetail) {
  ChimelyCoreDelegateHolder::instance()->didReceiveChimelyCoreEvent(
      eventBody(type, Value::dict({{kEventNotificationKey, notificationDetail}})));
}

// Runs a non-null block at once, on the caller's thread, unlike completeLater, which defers it to
// the main queue.
void complete(const Completion& block, ErrorPtr error) {
  if (block) block(std::move(error));
}

// An application in the foreground hears of the notification from the
// centre delegate's presentation, so the event would come twice. An app
// extension has no foreground of its own: its state is not even read.
bool applicationIsActive() {
  if (ChimelyCoreUtil::isAppExtension()) return false;
  const auto application = ChimelyCoreUtil::chimelyUIApplication();
  // With no application object there is no foreground to report, so the delivered event is sent.
  return application && application->applicationState() == platform::UIApplicationState::Active;
}

// Completions that need no answer from the centre still run later, on the
// main queue, as the rolling path's do.
void completeLater(const Completion& block, ErrorPtr error) {
  if (block) resolveBlock(block, std::move(error));
}

// This has the same domain and code 1 as the rolling identifier failure, so callers can tell the
// two apart only by the message.
ErrorPtr stringIdError() { return rollingTimestampErrorWithCode(1, kRequiresStringIdMessage); }

}  // namespace

void displayNotification(const Value& notification, Completion block) {
  // The delegate is rechained before any asynchronous work, so it is in place when the centre
  // presents the request.
  ChimelyCoreUNUserNotificationCenter::instance()->rechainUserNotificationCenterDelegate();
  platform::dispatch::async(
      platform::dispatch::globalQueue(platform::dispatch::Priority::Default),
      [notification, block = std::move(block)] {
        const Value& identifier = notification["id"];
        if (!identifier.isNonEmptyString()) {
          // The id is checked before content is built, so nothing is downloaded for a notification
          // that cannot be named.
          completeLater(block, stringIdError());
          return;
        }
        // With no trigger the shared builder gives exactly the shown content,
        // communication intent included.
        platform::UNMutableNotificationContentPtr content =
            triggerNotificationContentForNotification(notification, Value());
        const CenterPtr center = UNUserNotificationCenter::currentNotificationCenter();
        const Value notificationDetail = operationFormOfNotification(notification);
        // A null trigger asks the centre to deliver the request immediately.
        auto request =
            UNNotificationRequest::requestWithIdentifier(identifier.string(), content, nullptr);
        platform::dispatch::async(
            platform::dispatch::mainQueue(), [center, request, notificationDetail, block] {
              center->addNotificationRequest(request, [notificationDetail, block](ErrorPtr error) {
                if (!error) {
                  // This is a second hop to the main queue, so applicationIsActive reads the state
                  // there. The completion below already runs in this callback, so the event may
                  // arrive after it.
                  platform::dispatch::async(platform::dispatch::mainQueue(), [notificationDetail] {
                    if (!applicationIsActive()) sendEvent(EventDelivered, notificationDetail);
                  });
                }
                // The block receives the centre's error or null, whether or not an event was
                // queued.
                complete(block, std::move(error));
              });
            });
      });
}

void createTriggerNotification(const Value& notification, const Value& trigger, Completion block) {
  ChimelyCoreUNUserNotificationCenter::instance()->rechainUserNotificationCenterDelegate();
  platform::dispatch::async(
      platform::dispatch::globalQueue(platform::dispatch::Priority::Default),
      [notification, trigger, block = std::move(block)] {
        const CenterPtr center = UNUserNotificationCenter::currentNotificationCenter();
        const Value notificationDetail = operationFormOfNotification(notification);
        // The rolling check comes before the id check, because the rolling path reports its own
        // missing-id error.
        if (ChimelyCoreUtil::isRollingTimestampTrigger(trigger)) {
          createRollingTriggerNotification(notification, trigger, notificationDetail, center,
                                           block);
          return;
        }
        platform::UNNotificationTriggerPtr systemTrigger =
            ChimelyCoreUtil::triggerFromDictionary(trigger);
        // The system reading has logged why; to the caller this is no failure.
        if (!systemTrigger) {
          completeLater(block, nullptr);
          return;
        }
        // The id is checked only after the trigger is read. A missing id with an unreadable
        // trigger therefore completes with null, not the id error.
        const Value& identifier = notification["id"];
        if (!identifier.isNonEmptyString()) {
          completeLater(block, stringIdError());
          return;
        }
        platform::UNMutableNotificationContentPtr content =
            triggerNotificationContentForNotification(notification, trigger);
        auto request = UNNotificationRequest::requestWithIdentifier(identifier.string(), content,
                                                                    std::move(systemTrigger));
        addNotificationRequestBesideRollingTriggers(
            request, center, [notificationDetail, block](ErrorPtr error) {
              // The event is sent before the completion, in the same callback.
              if (!error) sendEvent(EventTriggerCreated, notificationDetail);
              complete(block, std::move(error));
            });
      });
}

}  // namespace ChimelyCore
