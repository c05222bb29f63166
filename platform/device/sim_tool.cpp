#include "platform/device/sim_tool.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/device/device.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/tagged_json.h"
#include "platform/uikit/duration.h"

namespace platform::device {
namespace {

// The device answers within moments; this only keeps a wedged device from
// hanging a script.
constexpr std::chrono::seconds kAnswerTimeLimit{30};

struct Command {
  std::string device;
  std::string name;
  std::vector<std::string> operands;
  std::optional<std::string> text;
};

// Operand counts each command takes: {least, most}.
const std::map<std::string, std::pair<std::size_t, std::size_t>>& commands() {
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> kCommands = {
      {"state", {0, 0}},   {"advance", {1, 1}},    {"tap", {1, 2}},
      {"dismiss", {1, 1}}, {"permission", {1, 1}}, {"push", {1, 1}},
  };
  return kCommands;
}

// Reads the arguments; an empty string means they are good.
std::string parse(const std::vector<std::string>& arguments, Command* command, bool* help) {
  std::vector<std::string> positional;
  std::optional<std::string> device;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto valueOf = [&](const std::string& flag, std::optional<std::string>* into) -> std::string {
      if (a == flag) {
        if (i + 1 >= arguments.size()) return flag + " needs a value";
        *into = arguments[++i];
      } else {
        *into = a.substr(flag.size() + 1);
      }
      return "";
    };
    if (a == "-h" || a == "--help") {
      *help = true;
      return "";
    }
    if (a == "--device" || a.starts_with("--device=")) {
      if (auto why = valueOf("--device", &device); !why.empty()) return why;
    } else if (a == "--text" || a.starts_with("--text=")) {
      if (auto why = valueOf("--text", &command->text); !why.empty()) return why;
    } else if (a.size() > 1 && a.starts_with("-")) {
      return "unknown option " + a;
    } else {
      positional.push_back(a);
    }
  }
  if (!device || device->empty()) return "--device DIR is required";
  if (positional.empty()) return "no command given";
  command->device = *device;
  command->name = positional.front();
  command->operands.assign(positional.begin() + 1, positional.end());
  auto known = commands().find(command->name);
  if (known == commands().end()) return "unknown command " + command->name;
  const auto [least, most] = known->second;
  if (command->operands.size() < least || command->operands.size() > most) {
    return command->name + " takes " +
           (least == most ? std::to_string(least)
                          : std::to_string(least) + " or " + std::to_string(most)) +
           " operand" + (most == 1 ? "" : "s");
  }
  if (command->text && command->name != "tap") return "--text belongs to tap";
  if (command->text && command->operands.size() < 2) {
    return "--text needs the ACTION of a text-input action";
  }
  if (command->name == "advance" && !parseDurationSeconds(command->operands[0])) {
    return "cannot read the length " + command->operands[0] + " (try 90s, 5m, 2h, 2d)";
  }
  if (command->name == "permission" &&
      !std::set<std::string>{"granted", "denied", "provisional", "error"}.contains(
          command->operands[0])) {
    return "permission is granted, denied, provisional or error";
  }
  return "";
}

// Waits for the device to call the completion it was given.
class Answer {
 public:
  void give(ErrorPtr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    done_.signal();
  }
  // Null when the device answered without an error.
  ErrorPtr wait() {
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

int fail(std::ostream& err, const std::string& why) {
  err << "sim: " << why << "\n";
  return kSimFailed;
}

int printState(Device& device, std::ostream& out, std::ostream& err) {
  auto answer = std::make_shared<Answer>();
  auto state = std::make_shared<Value>();
  device.snapshot([answer, state](Value snapshot) {
    *state = std::move(snapshot);
    answer->give();
  });
  if (ErrorPtr error = answer->wait()) return fail(err, error->localizedDescription());
  std::string why;
  auto encoded = tagged_json::encode(*state, &why);
  ErrorPtr error;
  std::optional<std::string> text;
  if (encoded) text = json::write(*encoded, &error);
  if (!text)
    return fail(err, "cannot write the state: " + (error ? error->localizedDescription() : why));
  out << nlohmann::json::parse(*text).dump(2) << "\n";
  return kSimSucceeded;
}

int run(const Command& command, std::ostream& out, std::ostream& err) {
  ErrorPtr error;
  auto device = Device::open(command.device, &error);
  if (!device) return fail(err, error->localizedDescription());
  device->install();
  const std::string& name = command.name;
  auto answer = std::make_shared<Answer>();

  if (name == "state") return printState(*device, out, err);
  if (name == "permission") {
    const auto choice = authorizationAnswerFromName(command.operands[0]);
    if (!device->setAuthorizationAnswer(*choice, &error)) {
      return fail(err, error->localizedDescription());
    }
    return kSimSucceeded;
  }
  if (name == "advance") {
    const double seconds = *parseDurationSeconds(command.operands[0]);
    if (!device->advance(
            seconds, [answer] { answer->give(); }, &error)) {
      return fail(err, error->localizedDescription());
    }
  } else if (name == "tap") {
    const std::string action =
        command.operands.size() > 1 ? command.operands[1] : UNNotificationDefaultActionIdentifier;
    device->respond(command.operands[0], action, command.text,
                    [answer](ErrorPtr e) { answer->give(e); });
  } else if (name == "dismiss") {
    device->dismiss(command.operands[0], [answer](ErrorPtr e) { answer->give(e); });
  } else if (name == "push") {
    auto bytes = FileManager::defaultManager().contentsAtPath(command.operands[0], &error);
    if (!bytes) return fail(err, error->localizedDescription());
    const Value payload = json::read(*bytes, &error);
    if (payload.isNil()) {
      return fail(err, command.operands[0] + " is not JSON: " + error->localizedDescription());
    }
    auto identifier = std::make_shared<std::string>();
    device->push(payload, [answer, identifier](ErrorPtr e, std::string id) {
      *identifier = std::move(id);
      answer->give(e);
    });
    if (ErrorPtr e = answer->wait()) return fail(err, e->localizedDescription());
    out << *identifier << "\n";
    return kSimSucceeded;
  }
  if (ErrorPtr e = answer->wait()) return fail(err, e->localizedDescription());
  return kSimSucceeded;
}

}  // namespace

std::string simUsage() {
  return "usage: sim --device DIR COMMAND\n"
         "\n"
         "commands:\n"
         "  state                          print the device as JSON\n"
         "  advance LENGTH                 move the clock forward (90s, 5m, 2h, 2d)\n"
         "  tap ID [ACTION] [--text TEXT]  open a delivered notification, or choose\n"
         "                                 one of its actions (TEXT for a reply)\n"
         "  dismiss ID                     clear a delivered notification\n"
         "  permission ANSWER              granted, denied, provisional or error\n"
         "  push FILE                      deliver a push payload (JSON); prints its id\n";
}

int runSim(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  Command command;
  bool help = false;
  const std::string why = parse(arguments, &command, &help);
  if (help) {
    out << simUsage();
    return kSimSucceeded;
  }
  if (!why.empty()) {
    err << "sim: " << why << "\n\n" << simUsage();
    return kSimUsage;
  }
  return run(command, out, err);
}

}  // namespace platform::device
