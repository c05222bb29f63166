/*
 * Turns the `sim` arguments into a Command, checks operand counts and values, then either works on
 * the device directory itself or posts the command to the running application's inbox and polls
 * for its reply. Local work opens the Device under the device lock and dispatches through execute.
 * Device calls that finish through a completion signal an Answer, which the calling thread waits
 * on with a time limit. `state` takes no lock and opens the device read-only. A handed-over
 * command travels as an encoded Value, and the application decodes it and runs it through the same
 * execute. `create` runs apart from the others and removes what it made when it fails.
 */
#include "platform/device/sim_tool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "platform/device/device.h"
#include "platform/device/device_error.h"
#include "platform/device/device_inbox.h"
#include "platform/device/device_lock.h"
#include "platform/device/device_state.h"
#include "platform/device/local_time.h"
#include "platform/device/push_payload.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/tagged_json.h"
#include "platform/foundation/utf8.h"
#include "platform/uikit/duration.h"

namespace platform::device {
namespace {

// The device answers within moments; this only keeps a wedged device from
// hanging a script.
constexpr std::chrono::seconds kAnswerTimeLimit{30};
// How long a command handed to the running application may take, its own
// waits for the device included.
constexpr std::chrono::seconds kHandOverTimeLimit{45};
// How often handOver looks for a reply and for the lock; over the 45 s limit that is up to 2250
// looks.
constexpr std::chrono::milliseconds kReplyPollInterval{20};
// A payload is a small JSON file; a larger one is a wrong file.
constexpr std::uint64_t kMaxPayloadBytes = 1 << 20;

// A parsed or decoded command. `device` is filled only by parse; decode leaves it empty because
// the application already has its device.
struct Command {
  std::string device;
  std::string name;
  // The positional arguments after the command name, in order.
  std::vector<std::string> operands;
  std::optional<std::string> text;
  // The text of a push payload file, read where `sim` runs.
  std::optional<std::string> payload;
};

// Operand counts each command takes: {least, most}.
const std::map<std::string, std::pair<std::size_t, std::size_t>>& commands() {
  // Built once, on first use. parse checks counts against this map, but execute dispatches by name
  // on its own, so a new command needs an entry in both.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> kCommands = {
      {"create", {0, 0}},  {"state", {0, 0}},      {"advance", {1, 1}}, {"tap", {1, 2}},
      {"dismiss", {1, 1}}, {"permission", {1, 1}}, {"push", {1, 1}},    {"set", {2, 2}},
  };
  return kCommands;
}

// "-2d" is a (negative) length, not an option.
bool isOption(const std::string& a) {
  // A lone "-" is positional. A digit or '.' after the dash also makes it positional, so "-2d" and
  // "-.5h" reach checkLength and get its message rather than "unknown option".
  return a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])) &&
         a[1] != '.';
}

// Answers "" for a usable length, else the message to print.
std::string checkLength(const std::string& length) {
  // Tested before parsing, so any negative length gets this message whatever the duration parser
  // would make of it.
  if (length.starts_with("-")) return "the clock only moves forward, not by " + length;
  const std::optional<double> seconds = parseDurationSeconds(length);
  if (!seconds) return "cannot read the length " + length + " (try 90s, 5m, 2h, 2d)";
  if (*seconds > Device::kMaxAdvanceSeconds) {
    return length + " is longer than a century; the clock moves at most 36525d at a time";
  }
  return "";
}

// Reads the arguments; an empty string means they are good.
std::string parse(const std::vector<std::string>& arguments, Command* command, bool* help) {
  // Everything that is not an option, in order: the first is the command, the rest its operands.
  // Options may stand anywhere among them.
  std::vector<std::string> positional;
  std::optional<std::string> device;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Takes "--flag VALUE", consuming the next argument by advancing i, or "--flag=VALUE", keeping
    // what follows '='. For "--device=/tmp/d" that is substr(9), "/tmp/d". A repeated flag
    // overwrites the earlier value.
    auto valueOf = [&](const std::string& flag, std::optional<std::string>* into) -> std::string {
      if (a == flag) {
        // A flag as the last argument has no value to take.
        if (i + 1 >= arguments.size()) return flag + " needs a value";
        *into = arguments[++i];
      } else {
        *into = a.substr(flag.size() + 1);
      }
      return "";
    };
    // Help ends the reading at once: later arguments are never checked, and runSim prints the
    // usage and succeeds.
    if (a == "-h" || a == "--help") {
      *help = true;
      return "";
    }
    if (a == "--device" || a.starts_with("--device=")) {
      if (auto why = valueOf("--device", &device); !why.empty()) return why;
    } else if (a == "--text" || a.starts_with("--text=")) {
      if (auto why = valueOf("--text", &command->text); !why.empty()) return why;
    } else if (isOption(a)) {
      return "unknown option " + a;
    } else {
      positional.push_back(a);
    }
  }
  // Also refuses "--device=" with nothing after it.
  if (!device || device->empty()) return "--device DIR is required";
  if (positional.empty()) return "no command given";
  command->device = *device;
  command->name = positional.front();
  command->operands.assign(positional.begin() + 1, positional.end());
  auto known = commands().find(command->name);
  if (known == commands().end()) return "unknown command " + command->name;
  // For example, three operands to tap give "tap takes 1 or 2 operands", and none to advance gives
  // "advance takes 1 operand".
  const auto [least, most] = known->second;
  if (command->operands.size() < least || command->operands.size() > most) {
    return command->name + " takes " +
           (least == most ? std::to_string(least)
                          : std::to_string(least) + " or " + std::to_string(most)) +
           " operand" + (most == 1 ? "" : "s");
  }
  // "tap ID --text hi" is refused: text goes only with an explicit ACTION.
  if (command->text && command->name != "tap") return "--text belongs to tap";
  if (command->text && command->operands.size() < 2) {
    return "--text needs the ACTION of a text-input action";
  }
  // Checked here so a bad length exits with the usage status. advance() later dereferences the
  // parsed length without checking it again.
  if (command->name == "advance") return checkLength(command->operands[0]);
  // permission() dereferences the parsed answer on the strength of this check.
  if (command->name == "permission" && !authorizationAnswerFromName(command->operands[0])) {
    return "permission is granted, denied, provisional or error";
  }
  // Only the key is checked here; the device judges the value.
  if (command->name == "set" && command->operands[0] != "timezone" &&
      command->operands[0] != "os") {
    return "set takes timezone ZONE or os VERSION";
  }
  return "";
}

// Waits for the device to call the completion it was given.
class Answer {
 public:
  // The completion may run on another thread. The mutex orders this write with the read in wait,
  // and the signal follows the release of the lock.
  void give(ErrorPtr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    done_.signal();
  }
  // Null when the device answered without an error.
  ErrorPtr wait() {
    // On a timeout the completion can still fire later. Callers therefore hold Answer, and what
    // the completion fills, through shared_ptr, so a late give writes into live objects.
    if (!done_.wait(kAnswerTimeLimit)) {
      return makeError("sim", 1, "the device did not answer in time");
    }
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  dispatch::Semaphore done_;
  std::mutex mutex_;
  ErrorPtr error_;
};

// Exit status 1. Argument errors go through runSim instead and exit with kSimUsage.
int fail(std::ostream& err, const std::string& why) {
  err << "sim: " << why << "\n";
  return kSimFailed;
}

// Text from outside, safe to print: control characters and bytes that are
// not UTF-8 become \xNN.
std::string printable(std::string_view text, std::size_t limit = 200) {
  std::string shown;
  std::size_t i = 0;
  // The limit counts output bytes and is tested before each step, so the result can pass it by a
  // few bytes before "..." is added.
  while (i < text.size() && shown.size() < limit) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte: below 0x80 one byte, 0xF0 and up four, 0xE0 and up
    // three, anything else two.
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // substr stops at the end of the text, so the last piece may be shorter than `length`.
    const std::string_view piece = text.substr(i, length);
    if (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || isValidUtf8(piece))) {
      shown += piece;
      i += piece.size();
      continue;
    }
    // Only this one byte is escaped, and scanning resumes at the next byte, so a broken sequence
    // becomes several escapes. Byte 0x1B becomes "\x1b".
    static constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
    ++i;
  }
  // Marks only text that was cut short.
  if (i < text.size()) shown += "...";
  return shown;
}

// A notification on one line for a person: its title, else its body.
std::string headline(const UNNotification& notification) {
  const auto& content = *notification.request()->content();
  const std::string& text = !content.title().empty() ? content.title() : content.body();
  // Quoted and cut at 80; "(no title)" when both title and body are empty.
  return text.empty() ? "(no title)" : "\"" + printable(text, 80) + "\"";
}

// Gives words only for the two statuses printDeliveries treats as hidden; it is called only in
// that case.
std::string permissionWord(UNAuthorizationStatus status) {
  switch (status) {
    case UNAuthorizationStatus::NotDetermined:
      return "the application has not asked for permission yet";
    case UNAuthorizationStatus::Denied:
      return "the user denied permission";
    default:
      return "";
  }
}

// One line per notification that fell due, in the device's local time.
void printDeliveries(Device& device, const std::vector<UNNotificationPtr>& fellDue,
                     std::ostream& out) {
  // Read once, so every line uses the same zone.
  const std::string zone = device.timeZone();
  // The current time prints even when nothing fell due.
  out << "now " << localTimeString(platform::now(), zone) << " (" << zone << ")\n";
  if (fellDue.empty()) {
    out << "nothing fell due\n";
    return;
  }
  // Read from the device's files, not from the completion.
  const UNAuthorizationStatus status = deviceAuthorizationStatus(device.root());
  // Any status other than these two counts as shown.
  const bool shown =
      status != UNAuthorizationStatus::NotDetermined && status != UNAuthorizationStatus::Denied;
  for (const UNNotificationPtr& n : fellDue) {
    out << (shown ? "delivered " : "not shown ") << localTimeString(n->date(), zone) << "  "
        << printable(n->request()->identifier()) << "  " << headline(*n) << "\n";
  }
  if (!shown) out << "(nothing is shown: " << permissionWord(status) << ")\n";
}

int printState(Device& device, std::ostream& out, std::ostream& err) {
  if (ErrorPtr unreadable = device.readError()) {
    return fail(err, "cannot show the device: " + unreadable->localizedDescription());
  }
  auto answer = std::make_shared<Answer>();
  auto state = std::make_shared<Value>();
  // The snapshot moves into shared storage before the signal, so wait() sees it filled.
  device.snapshot([answer, state](Value snapshot) {
    *state = std::move(snapshot);
    answer->give();
  });
  if (ErrorPtr error = answer->wait()) return fail(err, error->localizedDescription());
  std::string why;
  // Two steps can fail. encode reports through `why`, write through `error`, and the message names
  // whichever failed.
  auto encoded = tagged_json::encode(*state, &why);
  ErrorPtr error;
  std::optional<std::string> text;
  if (encoded) text = json::write(*encoded, &error);
  if (!text)
    return fail(err, "cannot write the state: " + (error ? error->localizedDescription() : why));
  // Parsed again only to print it indented by two spaces.
  out << nlohmann::json::parse(*text).dump(2) << "\n";
  return kSimSucceeded;
}

// Why a command failed: a file's error (the centre's, the device's) after
// `nothingDone`, which tells what that means for the device; the device's own
// errors say it themselves.
std::string unlessTheDeviceSaysSo(const std::string& nothingDone, const ErrorPtr& error) {
  // Errors in the device's own domain print alone; any other gets the `nothingDone` prefix, such
  // as "the clock did not move: " before a file's error.
  const bool said = error->domain() == kDeviceErrorDomain;
  return (said ? "" : nothingDone) + error->localizedDescription();
}

// Hands `answer` what fell due and how storing it went.
UNUserNotificationCenter::DeliveryReport reportTo(
    std::shared_ptr<Answer> answer, std::shared_ptr<std::vector<UNNotificationPtr>> fellDue) {
  // The list is stored before give, so the waiter reads it only after it is set.
  return [answer, fellDue](std::vector<UNNotificationPtr> due, ErrorPtr error) {
    *fellDue = std::move(due);
    answer->give(std::move(error));
  };
}

// Fails in two places: at once, when advanceAndReport refuses, or later, through the completion.
int advance(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  auto answer = std::make_shared<Answer>();
  auto fellDue = std::make_shared<std::vector<UNNotificationPtr>>();
  ErrorPtr error;
  // parse has already checked that this length parses.
  if (!device.advanceAndReport(*parseDurationSeconds(command.operands[0]),
                               reportTo(answer, fellDue), &error)) {
    return fail(err, error->localizedDescription());
  }
  if (ErrorPtr e = answer->wait())
    return fail(err, unlessTheDeviceSaysSo("the clock did not move: ", e));
  printDeliveries(device, *fellDue, out);
  return kSimSucceeded;
}

int setting(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  // set always has two operands, per commands().
  const std::string& value = command.operands[1];
  ErrorPtr error;
  // The version is set at once, with no completion to wait for.
  if (command.operands[0] == "os") {
    const std::string before = device.systemVersion();
    if (!device.setSystemVersion(value, &error)) return fail(err, error->localizedDescription());
    out << "operating-system version " << before << " -> " << value << "\n";
    return kSimSucceeded;
  }
  // Kept for the message and for the prefix if the change fails.
  const std::string before = device.timeZone();
  // Wall-clock reminders move with the zone; one moved into the past is due.
  auto answer = std::make_shared<Answer>();
  auto fellDue = std::make_shared<std::vector<UNNotificationPtr>>();
  if (!device.setTimeZoneAndReport(value, reportTo(answer, fellDue), &error)) {
    // The hint helps with a name the device does not know, not with a disk
    // that refused the setting.
    const bool unknownZone =
        error->domain() == kDeviceErrorDomain && error->code() == kDeviceBadSetting;
    return fail(err, error->localizedDescription() +
                         (unknownZone ? " (use an Olson name such as America/New_York or Asia/Tokyo)"
                                      : ""));
  }
  if (ErrorPtr e = answer->wait()) {
    return fail(err, unlessTheDeviceSaysSo("the time zone stays " + before + ": ", e));
  }
  out << "time zone " << before << " -> " << value << "\n";
  printDeliveries(device, *fellDue, out);
  return kSimSucceeded;
}

int respond(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  const std::string& identifier = command.operands[0];
  std::string action;
  // dismiss always uses the dismiss action; tap without an ACTION uses the default one.
  if (command.name == "dismiss") {
    action = UNNotificationDismissActionIdentifier;
  } else {
    action = command.operands.size() > 1 ? command.operands[1]
                                         : std::string(UNNotificationDefaultActionIdentifier);
  }
  auto answer = std::make_shared<Answer>();
  // `text` is empty unless --text was given.
  device.respond(identifier, action, command.text, [answer](ErrorPtr e) { answer->give(e); });
  if (ErrorPtr e = answer->wait()) {
    return fail(err, unlessTheDeviceSaysSo(printable(identifier) + " stays as it was: ", e));
  }
  out << (command.name == "dismiss" ? "dismissed " : "responded to ") << printable(identifier);
  if (command.name == "tap" && command.operands.size() > 1) out << " with " << action;
  // Asked after the answer, to say who learns of the response.
  out << (device.isApplicationRunning() ? "; the running application has it now\n"
                                        : "; the application hears of it at its next launch\n");
  return kSimSucceeded;
}

int permission(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  // parse has already checked that this name reads as an answer.
  const UNAuthorizationAnswer answer = *authorizationAnswerFromName(command.operands[0]);
  ErrorPtr error;
  if (!device.setAuthorizationAnswer(answer, &error)) {
    return fail(err, error->localizedDescription());
  }
  // Read back after storing: NotDetermined means the answer waits for the application's request.
  const UNAuthorizationStatus status = deviceAuthorizationStatus(device.root());
  out << "permission answer " << authorizationAnswerName(answer) << "; status "
      << authorizationStatusName(status);
  if (status == UNAuthorizationStatus::NotDetermined) {
    out << " (the application has not asked yet; the answer is given when it asks)";
  }
  out << "\n";
  return kSimSucceeded;
}

int push(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  ErrorPtr error;
  // The payload text comes from readPayload or from the encoded command; runHandedOverSimCommand
  // refuses a command without it before this runs.
  const Value payload = json::read(std::string_view(*command.payload), &error);
  // Nil means the text did not read as JSON.
  if (payload.isNil()) {
    return fail(err, printable(command.operands[0]) +
                         " is not JSON: " + printable(error ? error->localizedDescription() : ""));
  }
  auto answer = std::make_shared<Answer>();
  auto identifier = std::make_shared<std::string>();
  device.push(payload, [answer, identifier](ErrorPtr e, std::string id) {
    *identifier = std::move(id);
    answer->give(e);
  });
  if (ErrorPtr e = answer->wait()) return fail(err, e->localizedDescription());
  // The identifier comes first, alone on its line.
  out << *identifier << "\n";
  if (pushPayloadIsSilent(payload)) out << "a background push: not shown and not listed\n";
  return kSimSucceeded;
}

// Serves both local runs and handed-over commands.
int execute(Device& device, const Command& command, std::ostream& out, std::ostream& err) {
  const std::string& name = command.name;
  if (name == "state") return printState(device, out, err);
  if (name == "permission") return permission(device, command, out, err);
  if (name == "advance") return advance(device, command, out, err);
  if (name == "set") return setting(device, command, out, err);
  if (name == "push") return push(device, command, out, err);
  if (name == "tap" || name == "dismiss") return respond(device, command, out, err);
  // run sends create to create() first, so only an encoded command reaches this branch.
  if (name == "create") {
    out << "a device is at " << printable(device.root().string()) << " already\n";
    return kSimSucceeded;
  }
  // parse rejects unknown names, so only a decoded command gets here.
  return fail(err, "unknown command " + name);
}

// The device path stays out: the application runs the command on its own device.
Value encode(const Command& command) {
  Value operands = Value::list();
  for (const std::string& operand : command.operands) operands.append(operand);
  Value encoded = Value::dict({{"name", command.name}, {"operands", operands}});
  if (command.text) encoded.set("text", *command.text);
  if (command.payload) encoded.set("payload", *command.payload);
  return encoded;
}

// Needs a string name and an array of strings. A text or payload that is not a string is dropped,
// not refused.
std::optional<Command> decode(const Value& encoded) {
  if (!encoded["name"].isString() || !encoded["operands"].isArray()) return std::nullopt;
  Command command;
  command.name = encoded["name"].string();
  for (const Value& operand : encoded["operands"].array()) {
    if (!operand.isString()) return std::nullopt;
    command.operands.push_back(operand.string());
  }
  if (encoded["text"].isString()) command.text = encoded["text"].string();
  if (encoded["payload"].isString()) command.payload = encoded["payload"].string();
  return command;
}

// What a directory holds that makes it no place for a new device; a device
// that another `create` is making (its lock and nothing else yet) is none.
bool holdsOtherThings(const std::filesystem::path& root) {
  auto& files = FileManager::defaultManager();
  bool isDirectory = false;
  // A missing path is free for a new device.
  if (!files.fileExists(root, &isDirectory)) return false;
  // A plain file, or a directory that cannot be listed, counts as holding other things.
  auto entries = isDirectory ? files.contentsOfDirectory(root) : std::nullopt;
  if (!entries) return true;
  for (const std::string& entry : *entries) {
    // Any entry but "system" disqualifies the directory; inside it, only the lock file's name may
    // appear. A root holding just system/ with the lock file, or an empty system/, is free.
    if (entry != "system") return true;
    auto inSystem = files.contentsOfDirectory(root / entry);
    if (!inSystem) return true;
    for (const std::string& name : *inSystem) {
      if (name != DeviceLock::file(root).filename().string()) return true;
    }
  }
  return false;
}

int create(const Command& command, std::ostream& out, std::ostream& err) {
  const std::filesystem::path root = command.device;
  auto already = [&] {
    out << "a device is at " << printable(command.device) << " already\n";
    return kSimSucceeded;
  };
  // A device already there is success, not an error.
  if (Device::exists(root)) return already();
  auto& files = FileManager::defaultManager();
  if (holdsOtherThings(root)) {
    return fail(err, printable(command.device) +
                         " exists and is not a device; choose a new or empty directory");
  }
  // What this command makes, so that a create that fails leaves the
  // directory as it found it.
  const bool rootWasThere = files.fileExists(root);
  const bool systemWasThere = files.fileExists(root / "system");
  // If this run made the root, all of it goes. Otherwise only the bundle, Library, the state file
  // and a system directory this run made are removed.
  auto undo = [&] {
    std::error_code ignored;
    if (!rootWasThere) {
      std::filesystem::remove_all(root, ignored);
      return;
    }
    for (const char* made : {Device::kBundleName, "Library"}) {
      std::filesystem::remove_all(root / made, ignored);
    }
    std::filesystem::remove(DeviceState::file(root), ignored);
    if (!systemWasThere) std::filesystem::remove_all(root / "system", ignored);
  };
  ErrorPtr error;
  // Made before the lock is taken; holdsOtherThings lets another create find system/ holding only
  // the lock file.
  if (!files.createDirectory(root / "system", true, &error)) {
    undo();
    return fail(err, error->localizedDescription());
  }
  // Like every command that writes: another `sim` may be making the same
  // device this moment.
  auto lock = DeviceLock::acquire(root, DeviceLock::Holder::Sim, kAnswerTimeLimit, &error);
  // With no error and no lock, the holder keeps the directory as it is, so undo runs only when
  // acquire itself failed.
  if (!lock) {
    // Made meanwhile, and an application runs on it now.
    if (!error && Device::exists(root)) return already();
    if (!error) {
      // Whoever has it is at work on the directory: it is theirs to keep.
      return fail(err, "the device is busy (" + DeviceLock::describeHolder(root) + ")");
    }
    undo();
    return fail(err, error->localizedDescription());
  }
  // Checked again under the lock: another create may have finished since the first check.
  if (Device::exists(root)) return already();
  if (!Device::open(root, &error)) {
    // Under the lock, so that no other command starts on what goes.
    undo();
    return fail(err, error->localizedDescription());
  }
  out << "created a device at " << printable(command.device) << "\n";
  return kSimSucceeded;
}

// Reads the payload file where `sim` runs: the application may run
// elsewhere, and a file that is not text must not reach a terminal as bytes.
std::string readPayload(Command& command) {
  const std::string& file = command.operands[0];
  auto& files = FileManager::defaultManager();
  // No size means either no file or something that is not a file; the next lines tell which.
  const std::optional<std::uint64_t> size = files.fileSize(file);
  ErrorPtr error;
  if (!size) {
    if (!files.fileExists(file)) return "no file " + printable(file);
    return printable(file) + " is not a file";
  }
  // Checked before reading, so nothing over 1048576 bytes is loaded.
  if (*size > kMaxPayloadBytes) return printable(file) + " is too large for a push payload";
  auto bytes = files.contentsAtPath(file, &error);
  if (!bytes) return error->localizedDescription();
  std::string text(bytes->begin(), bytes->end());
  // Valid UTF-8 that holds a NUL byte is refused too.
  if (!isValidUtf8(text) || text.find('\0') != std::string::npos) {
    return printable(file) + " is not a text file; a push payload is JSON text";
  }
  // Kept in the command, so both a local run and a hand-over carry the text.
  command.payload = std::move(text);
  return "";
}

// Whether a process holds the device lock now. Asked with a shared lock on
// the file as it is, which neither makes nor writes it, so that `state`
// changes nothing on the device.
bool deviceLockHeld(const std::filesystem::path& root) {
  // Opened without O_CREAT: a missing lock file means no holder.
  const int fd = ::open(DeviceLock::file(root).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A non-blocking shared flock fails while another process holds an exclusive lock; any failure
  // is counted as held. close releases the shared lock taken here.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// `state` looks and never writes: not the lock, not a file moved aside, not a
// date that followed a zone change.
int showState(const Command& command, std::ostream& out, std::ostream& err) {
  ErrorPtr error;
  auto device = Device::openForReading(command.device, &error);
  if (!device) return fail(err, "cannot show the device: " + error->localizedDescription());
  device->install();
  return printState(*device, out, err);
}

// Called with the device lock held, except for `state`.
int runLocally(const Command& command, std::ostream& out, std::ostream& err) {
  if (command.name == "state") return showState(command, out, err);
  ErrorPtr error;
  auto device = Device::open(command.device, &error);
  if (!device) return fail(err, error->localizedDescription());
  device->install();
  return execute(*device, command, out, err);
}

// The application runs on the device: it does the work, and `sim` prints
// what it answers.
int handOver(const Command& command, std::ostream& out, std::ostream& err) {
  const std::filesystem::path root = command.device;
  ErrorPtr error;
  // An empty id means the post failed and `error` says why.
  const std::string id = inbox::post(root, encode(command), &error);
  if (id.empty())
    return fail(err, "cannot hand the command over: " + error->localizedDescription());
  // The application's output and exit status become sim's own.
  auto print = [&](const inbox::Reply& reply) {
    out << reply.out;
    err << reply.err;
    return reply.status;
  };
  // A steady clock, so a change of the system clock does not move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kHandOverTimeLimit;
  for (;;) {
    if (auto reply = inbox::takeReply(root, id)) return print(*reply);
    // Each pass looks for a reply first, then whether the application still runs, then the
    // deadline.
    if (command.name == "state") {
      // The application has ended meanwhile; looking takes no lock.
      if (!deviceLockHeld(root)) {
        // A successful withdraw means the application never took the command, so it runs here;
        // otherwise it was taken, and one more look finds a reply if there is one.
        if (inbox::withdraw(root, id)) return showState(command, out, err);
        if (auto reply = inbox::takeReply(root, id)) return print(*reply);
        return fail(err, "the application ended before it answered; run `sim state` again");
      }
    } else if (auto lock = DeviceLock::tryAcquire(root, DeviceLock::Holder::Sim)) {
      // The application has ended meanwhile.
      if (inbox::withdraw(root, id)) return runLocally(command, out, err);
      if (auto reply = inbox::takeReply(root, id)) return print(*reply);
      return fail(err, "the application ended before it answered; `sim state` shows what was done");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Withdrawn means nothing ran; not withdrawn means the application took it but did not
      // answer.
      if (inbox::withdraw(root, id)) {
        return fail(err, "the running application did not take the command in time (" +
                             DeviceLock::describeHolder(root) + "); nothing was done");
      }
      return fail(err, "the running application took the command but did not answer in time");
    }
    std::this_thread::sleep_for(kReplyPollInterval);
  }
}

int run(Command& command, std::ostream& out, std::ostream& err) {
  // create runs before the check, since it makes the device the check looks for.
  if (command.name == "create") return create(command, out, err);
  const std::filesystem::path root = command.device;
  if (!Device::exists(root)) {
    return fail(err, "no device at " + printable(command.device) +
                         "; make one with: sim --device " + printable(command.device) + " create");
  }
  // Read before any lock or hand-over, so a bad file fails without touching the device.
  if (command.name == "push") {
    if (auto why = readPayload(command); !why.empty()) return fail(err, why);
  }
  if (command.name == "state") {
    // Another `sim` at work replaces files whole; reading beside it is safe.
    if (deviceLockHeld(root) && DeviceLock::heldByApplication(root)) {
      return handOver(command, out, err);
    }
    return showState(command, out, err);
  }
  ErrorPtr error;
  auto lock = DeviceLock::tryAcquire(root, DeviceLock::Holder::Sim, &error);
  // The application holds the lock, so it does the work.
  if (!lock && !error && DeviceLock::heldByApplication(root)) return handOver(command, out, err);
  if (!lock && !error) {
    // Another `sim` is at work; it is done within moments.
    lock = DeviceLock::acquire(root, DeviceLock::Holder::Sim, kAnswerTimeLimit, &error);
    if (!lock && !error && DeviceLock::heldByApplication(root)) return handOver(command, out, err);
  }
  // Either acquiring failed with an error or the device is still busy.
  if (!lock) {
    return fail(err, error ? error->localizedDescription()
                           : "the device is busy (" + DeviceLock::describeHolder(root) + ")");
  }
  return runLocally(command, out, err);
}

}  // namespace

// The list here and commands() are kept apart, so a new command needs both; the exit statuses
// match kSimSucceeded, kSimFailed and kSimUsage.
std::string simUsage() {
  return "usage: sim --device DIR COMMAND\n"
         "\n"
         "commands:\n"
         "  create                         make a new device in DIR (a new or empty\n"
         "                                 directory); every other command needs one\n"
         "  state                          print the device as JSON, times also in\n"
         "                                 its local time\n"
         "  advance LENGTH                 move the clock forward (90s, 5m, 2h, 2d; at\n"
         "                                 most 36525d) and list what fell due\n"
         "  tap ID [ACTION] [--text TEXT]  open a delivered notification, or answer it\n"
         "                                 with ACTION: default (open it), dismiss, or\n"
         "                                 an action of its category (TEXT for a reply)\n"
         "  dismiss ID                     clear a delivered notification\n"
         "  permission ANSWER              how the user answers the permission request:\n"
         "                                 granted, denied, provisional (quietly, to\n"
         "                                 the list only) or error (the request fails);\n"
         "                                 once the application has asked, the status\n"
         "                                 follows at once\n"
         "  push FILE                      deliver a push payload (a JSON file); prints\n"
         "                                 its identifier\n"
         "  set timezone ZONE              the device's time zone (America/New_York);\n"
         "                                 a repeating reminder keeps the moments it\n"
         "                                 was planned for and shows each once (07:00\n"
         "                                 in New York is evening in Tokyo); a one-time\n"
         "                                 reminder keeps its local time, due at once\n"
         "                                 if that has passed\n"
         "  set os VERSION                 the operating-system version (15.4)\n"
         "\n"
         "While the application runs on DIR, sim hands the command to it.\n"
         "Exit status: 0 done, 1 refused by the device, 2 bad arguments.\n";
}

int runSim(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  Command command;
  bool help = false;
  const std::string why = parse(arguments, &command, &help);
  // Help is answered before any argument error.
  if (help) {
    out << simUsage();
    return kSimSucceeded;
  }
  if (!why.empty()) {
    // Argument errors print the reason and then the usage, both on err.
    err << "sim: " << why << "\n\n" << simUsage();
    return kSimUsage;
  }
  return run(command, out, err);
}

// Runs in the application on its own device. A command it cannot read exits with status 1.
int runHandedOverSimCommand(Device& device, const Value& encoded, std::ostream& out,
                            std::ostream& err) {
  std::optional<Command> command = decode(encoded);
  if (!command) return fail(err, "the application could not read the command");
  // Refused here because push() dereferences the payload.
  if (command->name == "push" && !command->payload) return fail(err, "the payload is missing");
  return execute(device, *command, out, err);
}

}  // namespace platform::device
