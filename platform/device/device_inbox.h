// The device's inbox: commands that `sim` hands to the running application,
// and their answers, as files in <device>/system/inbox/.
//
//   <stamp>-<uuid>.command   a JSON object (sim_tool.cpp: {"name",
//                            "operands", "text", "payload"}), posted by `sim`
//                            (written whole, then renamed into place)
//   <stamp>-<uuid>.working   claimed by the application (renamed, so that a
//                            command is taken once)
//   <stamp>-<uuid>.reply     {"status": 0, "out": "...", "err": "..."},
//                            written by the application when it is done
//
// `sim` waits for the reply and removes it. A command that no application
// has claimed can be withdrawn (its file removed), which tells `sim` that it
// may run the command itself after all. Commands are claimed oldest first.
//
// Threads: any; the file operations are atomic renames, so `sim` and the
// application need no other agreement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::device::inbox {

struct Reply {
  int status = 0;
  std::string out;
  std::string err;
};

struct Claimed {
  std::string id;
  Value command;
};

std::filesystem::path directory(const std::filesystem::path& deviceRoot);

// Posts `command` (a dictionary); answers its id, or "" with *error set.
std::string post(const std::filesystem::path& deviceRoot, const Value& command,
                 ErrorPtr* error = nullptr);
// True when the command was still unclaimed and is now gone.
bool withdraw(const std::filesystem::path& deviceRoot, const std::string& id);
// The reply once it is there (and removes it); nullopt before.
std::optional<Reply> takeReply(const std::filesystem::path& deviceRoot, const std::string& id);

// Whether a command waits to be claimed.
bool hasCommands(const std::filesystem::path& deviceRoot);
// Claims every waiting command, oldest first. A command file that cannot be
// read is answered with an error at once and not returned.
std::vector<Claimed> claimAll(const std::filesystem::path& deviceRoot);
bool answer(const std::filesystem::path& deviceRoot, const std::string& id, const Reply& reply,
            ErrorPtr* error = nullptr);

}  // namespace platform::device::inbox
