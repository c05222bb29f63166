/*
 * Passes commands between the `sim` tool and the running application as files in the device's
 * inbox directory. A command is written under a time-ordered id. The application claims it by
 * renaming it to its working name, reads it and removes it, then writes a reply under the same id.
 * `sim` either takes the reply or withdraws the unclaimed command. Each step's claim is a single
 * rename or remove, so exactly one side wins when both act on the same id.
 */
#include "platform/device/device_inbox.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"

namespace platform::device::inbox {
namespace {

constexpr std::string_view kCommand = ".command";
constexpr std::string_view kWorking = ".working";
constexpr std::string_view kReply = ".reply";

// Every file of one command shares the id and differs only by suffix.
std::filesystem::path entry(const std::filesystem::path& deviceRoot, const std::string& id,
                            std::string_view suffix) {
  return directory(deviceRoot) / (id + std::string(suffix));
}

// Sorts in the order of posting: nanoseconds, padded, then a UUID.
std::string newId() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  char stamp[32];
  // Padded to 20 digits so that string order matches numeric order; a 19-digit count becomes 20
  // characters with one leading zero. The UUID keeps two commands posted in the same nanosecond
  // distinct.
  std::snprintf(
      stamp, sizeof stamp, "%020lld",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
  return std::string(stamp) + "-" + uuidString();
}

// A command or a reply in place is one the other side reads, whether or not
// its flush went through: it is handed over, and only a power cut, which
// ends both sides, could take it back.
bool write(const std::filesystem::path& path, const Value& value, ErrorPtr* error) {
  // Serialises first and creates the inbox directory if needed, so the first post on a fresh
  // device succeeds.
  auto text = json::write(value, error);
  if (!text || !FileManager::defaultManager().createDirectory(path.parent_path(), true, error)) {
    return false;
  }
  bool replaced = false;
  ErrorPtr failure;
  if (writeFileDurably(path, *text, &failure, &replaced) || replaced) return true;
  if (error) *error = failure;
  return false;
}

// Returns empty when the directory cannot be listed. A name must be longer than the suffix, so a
// file named only by the suffix yields no empty id.
std::vector<std::string> idsWith(const std::filesystem::path& deviceRoot, std::string_view suffix) {
  std::vector<std::string> ids;
  auto names = FileManager::defaultManager().contentsOfDirectory(directory(deviceRoot));
  if (!names) return ids;
  for (const std::string& name : *names) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      ids.push_back(name.substr(0, name.size() - suffix.size()));
    }
  }
  return ids;  // sorted, hence oldest first
}

}  // namespace

std::filesystem::path directory(const std::filesystem::path& deviceRoot) {
  return deviceRoot / "system" / "inbox";
}

std::string post(const std::filesystem::path& deviceRoot, const Value& command, ErrorPtr* error) {
  const std::string id = newId();
  // An empty id signals failure, since newId() never returns an empty string.
  return write(entry(deviceRoot, id, kCommand), command, error) ? id : std::string();
}

bool withdraw(const std::filesystem::path& deviceRoot, const std::string& id) {
  std::error_code failed;
  // Returns false both when the file is absent, because it is already claimed or never existed,
  // and when removal fails.
  return std::filesystem::remove(entry(deviceRoot, id, kCommand), failed);
}

std::optional<Reply> takeReply(const std::filesystem::path& deviceRoot, const std::string& id) {
  const auto path = entry(deviceRoot, id, kReply);
  auto& files = FileManager::defaultManager();
  // Nullopt until the reply exists and can be read; the file is removed only after it has been
  // read.
  if (!files.fileExists(path)) return std::nullopt;
  auto bytes = files.contentsAtPath(path);
  if (!bytes) return std::nullopt;
  const Value reply = json::read(*bytes);
  files.removeItem(path);
  Reply result;
  result.status = static_cast<int>(reply["status"].int64Value());
  result.out = reply["out"].string();
  result.err = reply["err"].string();
  // Fields are read before the shape check; a reply that is not an object overrides them with
  // status 1 and a message, so `sim` still gets an answer.
  if (!reply.isDictionary()) {
    result.status = 1;
    result.err = "sim: the application's answer could not be read\n";
  }
  return result;
}

bool hasCommands(const std::filesystem::path& deviceRoot) {
  return !idsWith(deviceRoot, kCommand).empty();
}

std::vector<Claimed> claimAll(const std::filesystem::path& deviceRoot) {
  std::vector<Claimed> claimed;
  auto& files = FileManager::defaultManager();
  for (const std::string& id : idsWith(deviceRoot, kCommand)) {
    const auto working = entry(deviceRoot, id, kWorking);
    std::error_code failed;
    // The rename is the claim: a withdrawn command is simply not there.
    std::filesystem::rename(entry(deviceRoot, id, kCommand), working, failed);
    // A failed rename means the command was withdrawn or claimed meanwhile, and it is skipped.
    if (failed) continue;
    std::optional<Bytes> bytes = files.contentsAtPath(working);
    Value command = bytes ? json::read(*bytes) : Value();
    // The working file is removed right after reading, so after a claim only the reply remains for
    // that id.
    files.removeItem(working);
    if (!command.isDictionary()) {
      // An unreadable command is answered at once with status 1, so `sim` is not left waiting for
      // a reply that never comes.
      answer(deviceRoot, id, {1, "", "sim: the application could not read the command\n"});
      continue;
    }
    claimed.push_back({id, std::move(command)});
  }
  return claimed;
}

bool answer(const std::filesystem::path& deviceRoot, const std::string& id, const Reply& reply,
            ErrorPtr* error) {
  return write(entry(deviceRoot, id, kReply),
               Value::dict({{"status", reply.status}, {"out", reply.out}, {"err", reply.err}}),
               error);
}

}  // namespace platform::device::inbox
