// UNUserNotificationCenter: the system's notification centre for this
// application, played by the simulated device.
//
// It keeps the pending requests, the delivered notifications, the categories
// and the badge, and persists them in <device>/system/usernotifications.json
// (written atomically and durably), so a relaunch, or `sim` in another
// process, sees what the last run left. The file is tagged JSON with shared
// long strings (state_json.h) of {"version": 2, "pending": [{"request",
// "fireDate", "sequence", "after", "zone"}], "delivered": [{"date",
// "request"}], "categories", "badge"}, the objects in the form of
// state_codec.h; a version 1 file, the same without shared strings, reads as
// well. The permission lives in the device's settings file
// (device_settings.h); the "authorization" entry of an older file moves there
// when it is read.
//
// Writes are grouped: a change marks the state, and one write on the
// centre's queue, after the tasks already queued, takes every change made
// until then (what arrives while a write is under way goes into the next
// one), encoding the state once. Every completion handler runs only once the
// state it answers from is on disk, and in the order of the calls, so an
// application told that a change is done keeps it even if it dies the moment
// after.
//
// A write that fails (a full disk, an I/O error) is never taken for done. The
// centre keeps the state as the disk has it and the changes made since: of a
// write that failed, the changes that are answered (an addition, the badge,
// and a removal, a response or a delivery pass whose caller asks for the
// answer) are undone and their completions receive the file's error; those
// that have no answer (the application's removals, its deliveries,
// categories) are applied again to the state as on disk, stay in memory and
// go out with each later write until the disk takes one. An operation that
// answers failure of its own (the device's taps, a rebalance) uses the
// answered forms, so that it can leave everything as it was, and what it
// took from the pending set before it failed comes back with putBack(), a
// change without an answer: a put-back is never lost to a disk that filled
// between the operation's writes. An addition
// that is undone gives back what it replaced or pushed out of the pending
// set. A list that shared such a write answers the state as it was asked,
// less what was undone. A request shown at once in the foreground is
// presented only once it is on disk. A write whose new file took the old
// one's place but could not be flushed after (durable_file.h) undoes
// nothing: memory keeps what the file holds, and the answered changes still
// receive the error.
//
// A file that was read whole but does not parse is corrupt: it is renamed
// aside (".corrupt-..."), logged, and the centre starts empty; so is one whose
// shared strings expand past what its size allows (state_json.h). Entries
// that do not decode (what addNotificationRequest() would refuse, such as a
// repeating interval under 60 seconds, a fire date that is not a number, a
// badge that is not a count, a list that is not a list) are left out and
// logged, and the
// first write that would replace the file without them keeps a copy of it
// aside first (durable_file.h, keepCopyAside()); the write fails when the
// copy cannot be made. A file that
// cannot be read (permission, an I/O error) is not corrupt: it stays as it
// is, the failure is logged with the file and the cause, the centre answers
// as empty and refuses every change (additions and the badge fail with that
// error, removals and categories do nothing), and no write replaces the file;
// each call tries the file again. The same holds for the device's settings
// file: while it cannot be read, nothing falls due and a permission request
// fails. A centre made with Access::ReadOnly (what `sim state` shows) never
// writes, moves or removes anything.
//
// Pending requests. Adding a request whose identifier is pending replaces it.
// A calendar trigger whose components lie in the calendar's ranges but match
// no future date (February 30, a year gone by) is accepted and never fires.
// At most kMaxPendingRequests are kept: those that fire soonest (on a tie the
// earlier added); the rest are dropped silently, the new one included. A
// request without a trigger, or with a push trigger, is delivered at once and
// never takes a pending place.
//
// Wall clock. A calendar trigger whose components name no zone follows the
// device's local wall clock: when the device's time zone changes, each such
// pending request keeps its place in wall-clock time, and its next date is the
// first match, in the new zone, after the same wall time as the moment it was
// last computed from (its addition or its last occurrence). A date that
// thereby lies in the past is due at once. How the phone handles a date that a
// zone change moved into the past is not documented; firing it late, as after
// a clock change, is our choice. A calendar trigger whose components name a
// zone (the rolling scheduler's occurrences) matches in that zone, and
// time-interval triggers count absolute time: neither moves.
//
// Delivery. deliverDueNotifications() delivers every pending request whose
// date has come, in date order, each dated when it fell due. A repeating
// request that missed several occurrences (the device was off) is delivered
// once, with its latest occurrence, and moves to its first date after now.
// What is delivered depends on the application's permission
// (device_settings.h): not determined or denied, nothing is shown, listed or
// badged (one-shot requests still leave the pending list, as their date has
// passed); provisional, it joins the delivered list quietly (no badge);
// authorised, it is shown, with its badge when the badge option was granted.
// With the application active (the application-state provider says so) the
// delegate's willPresent method is asked, and the notification joins the
// delivered list only when the answer holds list, banner or alert; without a
// delegate that answers, it is not shown. Otherwise it joins the list
// directly. A delivered notification replaces an earlier one with the same
// identifier; the list is oldest first. A content badge becomes the
// application's badge on delivery (in the foreground only with the badge
// option). One-shot requests leave the pending list; repeating ones move to
// their next date.
//
// Threads: every method may be called on any thread and returns without
// waiting, except the removals without an answer and putBack(), which return
// once the change has been written, or its write has failed and it waits in
// memory for the next one
// (the system keeps what it was asked even if the application dies right
// after; the centre's queue never waits, so this cannot deadlock). The work is done
// in order of the calls on the centre's serial queue (kQueueLabel), and every
// completion handler runs there, never on the caller's thread. The delegate is called on the
// delivery queue (kDeliveryQueueLabel), so it may itself wait for the centre's answers. No lock is
// held while a completion, the delegate or the application-state provider runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/group.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/usernotifications/center_delegate.h"
#include "platform/usernotifications/device_settings.h"
#include "platform/usernotifications/notification_category.h"
#include "platform/usernotifications/notification_request.h"
#include "platform/usernotifications/notification_response.h"
#include "platform/usernotifications/notification_settings.h"

namespace platform {

class UNUserNotificationCenter : public std::enable_shared_from_this<UNUserNotificationCenter> {
 public:
  static constexpr std::size_t kMaxPendingRequests = 64;
  static constexpr const char* kQueueLabel = "platform.usernotifications.center";
  static constexpr const char* kDeliveryQueueLabel = "platform.usernotifications.delivery";

  // The centre of the current device, made on first use; a new one (reading
  // the state file) when the device directory has changed since.
  static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();
  // Forgets the current centre, so the next call reads the state file again,
  // as a relaunch would. Let the old centre's work finish first.
  static void resetCurrentForTesting();

  static std::filesystem::path stateFile(const std::filesystem::path& deviceRoot);

  // Whether the application is active; asked on the centre's queue at each
  // delivery. Until it is set the application counts as not active.
  static void setApplicationStateProvider(std::function<bool()> isActive);

  // setBadgeCount() exists from iOS 16.0 (environment::systemVersion()).
  static bool supportsBadgeCount();

  enum class Access { ReadWrite, ReadOnly };

  // A centre over <deviceRoot>/system; reads the state file and clears the
  // temporary files a crash left beside it and the settings file. The
  // application uses currentNotificationCenter(); `sim` may make one for any
  // device. A read-only centre changes in memory only.
  explicit UNUserNotificationCenter(std::filesystem::path deviceRoot,
                                    Access access = Access::ReadWrite);
  UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
  UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

  // Held weakly: a delegate that goes away is simply not called.
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate);

  // Asks the device's answer and records it. granted is true for an
  // authorised or provisional answer; an error answer gives
  // UNErrorCodeNotificationsNotAllowed and records nothing. An answer that
  // cannot be recorded is no answer: the request fails with the settings
  // file's error and the status stays as it was (unless the file took the
  // record and only its flush failed: then the status follows the file).
  void requestAuthorization(UNAuthorizationOptions options,
                            std::function<void(bool granted, ErrorPtr error)> completionHandler);
  void getNotificationSettings(std::function<void(UNNotificationSettingsPtr)> completionHandler);

  // Fails (UNErrorDomain) for a null request, an empty identifier, a
  // time-interval trigger whose interval is not positive, or under 60 seconds
  // when repeating, a calendar trigger with a component out of the
  // calendar's range (request_rules.h), and a user info that cannot be
  // stored, and with the file's error when the state cannot be written; then
  // nothing changes.
  void addNotificationRequest(UNNotificationRequestPtr request,
                              std::function<void(ErrorPtr)> completionHandler = {});
  // In the order they were added.
  void getPendingNotificationRequests(
      std::function<void(std::vector<UNNotificationRequestPtr>)> completionHandler);
  // Without a handler the removal has no answer (see above). With one it is
  // answered as an addition is: the call returns at once, and the handler
  // receives null once the removal is on disk, or the file's error, and then
  // the removal is undone. For an operation that must answer failure and
  // leave nothing changed.
  void removePendingNotificationRequestsWithIdentifiers(
      std::vector<std::string> identifiers, std::function<void(ErrorPtr)> completionHandler = {});
  void removeAllPendingNotificationRequests();

  // What an operation of several changes took out of the pending set or is
  // about to replace in it, as it was (the request, its fire date and its
  // place in the order of addition), so that it can put it back should it
  // fail later.
  class PutBack;
  // The answered removal of such an operation: as the removal with a
  // handler, and `completionHandler` also receives what it took out, with
  // the requests of `replacing` as they are now. Should the file have taken
  // the removal and only its flush failed, the removal stands, and what it
  // took comes with the error. Nothing is written when `identifiers` is
  // empty.
  void takePendingNotificationRequestsWithIdentifiers(
      std::vector<std::string> identifiers, std::vector<std::string> replacing,
      std::function<void(ErrorPtr, PutBack)> completionHandler);
  // Undoes an operation that failed: the requests it added (`withdrawn`)
  // leave, the requests it replaced return in place of their replacement
  // (one that has gone meanwhile, delivered or removed, stays gone), and
  // those it removed return unless their identifier is pending again. A
  // returning request takes back its fire date and its place in the order,
  // and only a free place: it pushes out nothing added since (the latest to
  // fire stay out). A change without an answer: it holds in memory whatever
  // the write answers, and until the disk takes it goes out with each later
  // write. Returns as the removals without an answer do.
  void putBack(PutBack taken, std::vector<std::string> withdrawn);

  // Oldest first.
  void getDeliveredNotifications(
      std::function<void(std::vector<UNNotificationPtr>)> completionHandler);
  // As the removal of pending requests, with or without an answer.
  void removeDeliveredNotificationsWithIdentifiers(
      std::vector<std::string> identifiers, std::function<void(ErrorPtr)> completionHandler = {});
  void removeAllDeliveredNotifications();

  // Replaces the whole set; of two categories with one identifier the later
  // is kept. Read back in identifier order.
  void setNotificationCategories(std::vector<UNNotificationCategoryPtr> categories);
  void getNotificationCategories(
      std::function<void(std::vector<UNNotificationCategoryPtr>)> completionHandler);

  // Below iOS 16.0 fails with UNFeatureUnsupportedErrorCode; a negative count
  // fails with UNErrorCodeBadgeInputInvalid; a count that cannot be written
  // fails with the file's error and the badge stays. 0 clears the badge.
  void setBadgeCount(std::int64_t count, std::function<void(ErrorPtr)> completionHandler = {});
  // The badge as the device shows it now (0: none).
  std::int64_t badgeCount() const;

  // --- The device's side ---

  // Delivers what has fallen due (see above). `completion`, when given, runs
  // on the centre's queue once every notification delivered so far has been
  // decided: at once in the background, after the delegate's answers in the
  // foreground (never, while a delegate keeps an answer back).
  void deliverDueNotifications(std::function<void()> completion = {});
  // The same as one answered change, for a caller that must tell whether
  // the pass was stored: `report` receives what fell due in it, oldest
  // first, whether or not the permission let it be shown, and null once the
  // pass is on disk. Should its write fail (or the state or the settings
  // not be readable) it receives that error, and the pass is undone: what
  // fell due is still pending and nothing joined the list. In the
  // foreground what fell due is presented only once the pass is on disk;
  // what the delegate's answers then add to the list has no answer, as in
  // every pass.
  using DeliveryReport =
      std::function<void(std::vector<UNNotificationPtr> fellDue, ErrorPtr error)>;
  void deliverDueNotificationsAndReport(DeliveryReport report);
  // The identifier and next fire date of each pending request, in the order
  // they were added (what `sim state` shows).
  void getPendingFireDates(
      std::function<void(std::vector<std::pair<std::string, double>>)> completionHandler);
  // The user acted on a delivered notification: it leaves the delivered list
  // and, once that is on disk, the delegate's didReceive method is called.
  // Without `completion` the removal has no answer and the delegate hears of
  // the response whatever the write does (a response the device kept for
  // the launch, taken from its file already). With one the removal is
  // answered: `completion` receives null once the delegate has called its
  // handler (at once when no delegate answers), or the file's error when
  // the removal cannot be written, and then the notification stays in the
  // list and the delegate hears nothing.
  void deliverResponse(UNNotificationResponsePtr response,
                       std::function<void(ErrorPtr)> completion = {});
  // The user asked for the application's notification settings.
  void deliverOpenSettings(UNNotificationPtr notification);

  // Why the state file, or the device's settings file, cannot be read (see
  // above); null when both can.
  ErrorPtr readError() const;

  // From now on adding a request with `identifier` fails with `error`; a
  // null error lifts the refusal.
  void setAddFailureForIdentifierForTesting(const std::string& identifier, ErrorPtr error);

 private:
  struct Pending {
    UNNotificationRequestPtr request;
    double fireDate;
    std::uint64_t sequence;
    // The moment fireDate was computed from: the addition, or the occurrence
    // delivered last.
    double after;
    // For a trigger on the device's wall clock, the zone fireDate was
    // computed in; empty for a trigger on absolute time.
    std::string zone;
  };

  // What the state file holds, as far as the centre knows.
  struct Stored {
    std::vector<Pending> pending;
    std::vector<UNNotificationPtr> delivered;
    std::vector<UNNotificationCategoryPtr> categories;
    std::int64_t badge = 0;
  };
  // Where an answered change learns how its write went: null once it is on
  // disk, the write's error when it failed and the change was undone.
  using WriteOutcome = std::shared_ptr<ErrorPtr>;

  // Reads the state file into memory, replacing what is there; sets
  // readError_ when it cannot be read.
  void loadLocked();
  // An entry of the file's "pending" list; nullopt for one that does not
  // decode.
  static std::optional<Pending> decodePending(const Value& item);
  // Before a write replaces the state file: keeps a copy of it aside when
  // it held entries that loadLocked() left out; false with *error set when
  // the copy cannot be made, and then the file must not be replaced.
  bool keepUndecodableEntriesAside(ErrorPtr* error);
  // loadLocked(), and what it read is what the disk holds.
  void reloadLocked();
  Stored storedLocked() const;
  // Moves the permission that an older state file kept into the device's
  // settings file; while it cannot, the state file keeps it.
  void migrateAuthorization(const Value& authorization);
  // The state file's document; `authorization` is what an older file kept
  // and could not move yet (nil: nothing).
  static Value stateDocument(const Stored& state, const Value& authorization);

  // The group commit; all on the centre's queue. A change is made in memory
  // (under mutex_), then marked for the next write: changedAnswered() for a
  // change whose caller is told whether it was stored, which is undone if its
  // write fails; changed(redo) for one without an answer, which `redo`
  // (run with mutex_ held) applies again to the state as on disk after a
  // write that failed, so that it goes out with the next. afterCommit() runs
  // `task` once every change made so far has been written or has failed,
  // after the tasks handed to it before (at once when nothing waits).
  WriteOutcome changedAnswered();
  void changed(std::function<void()> redo);
  void afterCommit(dispatch::Task task);
  void queueCommit();
  void commit();
  // Writes the state now when it changed since the last write; on failure
  // puts the state back as on disk with the unanswered changes made again.
  void writeIfChanged();
  // Answers `handler` with what `read` gives (under mutex_) once the changes
  // made so far are written; should the write fail, with what it gives at
  // its place among the unanswered changes made again, so that no answer
  // tells of a change that was undone, nor of one asked after it.
  template <typename T>
  void answerFromState(std::function<T()> read, std::function<void(T)> handler);
  // Whether the state file has been read; tries again when it has not.
  bool stateReadableOnQueue();
  // The error of a state or settings file that cannot be read, tried again.
  ErrorPtr readErrorOnQueue();

  // `presentOnceStored` receives the presentation of a request shown at once
  // in the foreground, which waits until the request is on disk.
  ErrorPtr addOnQueue(const UNNotificationRequestPtr& request, WriteOutcome* written,
                      std::function<void()>* presentOnceStored);
  // One pass; `answered` makes it one answered change (see
  // deliverDueNotificationsAndReport()). `done` receives what fell due and,
  // for an answered pass, how its write went.
  void deliverDueOnQueue(bool answered, DeliveryReport done);
  // Moves the dates of wall-clock requests computed in another zone than
  // the device's now; true when one moved.
  bool followDeviceTimeZoneLocked();
  // What the application-state provider says now.
  static bool applicationIsActiveNow();
  // What the permission lets through now; nullopt: nothing is shown.
  std::optional<UNNotificationPresentationOptions> allowedPresentation();
  // Hands what fell due to the list or the delegate, as the permission
  // allows. With `written` (an answered pass) what joins the list is part of
  // that change, and presentations wait until it is on disk.
  void deliver(const std::vector<UNNotificationPtr>& notifications,
               const WriteOutcome& written = nullptr);
  // Asks the delegate how to show `notification`, then records the answer
  // within what `allowed` permits.
  void present(const UNNotificationPtr& notification, UNNotificationPresentationOptions allowed);
  void recordDelivered(const std::vector<UNNotificationPtr>& notifications, bool applyBadge);
  void recordDeliveredLocked(const std::vector<UNNotificationPtr>& notifications, bool applyBadge);
  void removeDelivered(const std::vector<std::string>& identifiers, bool all);
  // What removing those delivered notifications does to memory (mutex_ held).
  std::function<void()> deliveredRemoval(const std::vector<std::string>& identifiers, bool all);
  // What putBack() does to memory (mutex_ held).
  void putBackLocked(const PutBack& taken, const std::set<std::string>& withdrawn);
  // Makes `remove` (run with mutex_ held) as an answered change.
  void removeAnswered(std::function<void()> remove,
                      std::function<void(ErrorPtr)> completionHandler);
  // Runs `task` on the queue and returns once its change is on disk.
  void onQueueAndPersisted(dispatch::Task task);
  UNAuthorizationStatus authorizationStatusOnQueue();
  UNAuthorizationOptions authorizationOptionsOnQueue();

  const std::filesystem::path deviceRoot_;
  const std::filesystem::path stateFile_;
  const Access access_;
  const dispatch::QueuePtr queue_;
  const dispatch::QueuePtr deliveryQueue_;
  // Foreground presentations whose answer has not been recorded yet.
  dispatch::Group presenting_;

  mutable std::mutex mutex_;
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
  std::vector<Pending> pending_;  // In order of addition.
  std::uint64_t nextSequence_ = 1;
  std::vector<UNNotificationPtr> delivered_;
  std::vector<UNNotificationCategoryPtr> categories_;
  std::int64_t badge_ = 0;
  std::map<std::string, ErrorPtr> addFailures_;
  ErrorPtr readError_;
  // What the file held that did not decode, until a copy of it is kept
  // aside; empty when nothing was left out.
  std::string undecodable_;

  // On the centre's queue only.
  // The settings file's last read failure, told once in the log.
  std::string settingsFailureLogged_;
  bool changed_ = false;
  bool commitQueued_ = false;
  std::size_t lastStateSize_ = 0;
  std::vector<dispatch::Task> afterCommit_;
  // The changes since stored_ that have no answer, to make again should a
  // write fail; and where the answered ones learn how their write went.
  std::vector<std::function<void()>> unanswered_;
  std::vector<WriteOutcome> answered_;
  // The answers asked since the last write, each after how many of
  // unanswered_: should the write fail, each reads again at that place.
  std::vector<std::pair<std::size_t, std::function<void()>>> rereads_;
  // The permission an older state file kept, until the settings file takes
  // it (set by reading, which runs on the queue or before it starts).
  Value unmovedAuthorization_;

  // Under mutex_.
  Stored stored_;
};

class UNUserNotificationCenter::PutBack {
 public:
  bool empty() const { return removed_.empty() && replaced_.empty(); }

 private:
  friend class UNUserNotificationCenter;
  std::vector<Pending> removed_;
  std::vector<Pending> replaced_;
};

template <typename T>
void UNUserNotificationCenter::answerFromState(std::function<T()> read,
                                               std::function<void(T)> handler) {
  auto value = std::make_shared<T>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *value = read();
  }
  if (changed_ || commitQueued_ || !afterCommit_.empty()) {
    rereads_.emplace_back(unanswered_.size(), [read = std::move(read), value] { *value = read(); });
  }
  afterCommit([handler = std::move(handler), value] {
    if (handler) handler(std::move(*value));
  });
}

using UNUserNotificationCenterPtr = std::shared_ptr<UNUserNotificationCenter>;

}  // namespace platform
