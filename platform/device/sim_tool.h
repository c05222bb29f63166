// `sim`: drives a device directory from outside the application.
//
//   sim --device DIR create                        makes a new device there
//   sim --device DIR state                         the device as JSON
//   sim --device DIR advance 2d                    moves the clock forward
//   sim --device DIR tap ID [ACTION] [--text T]    opens a delivered
//                                                  notification, or chooses an
//                                                  action / replies
//   sim --device DIR dismiss ID                    clears a delivered one
//   sim --device DIR permission ANSWER             granted, denied,
//                                                  provisional or error
//   sim --device DIR push FILE                     delivers a push payload
//   sim --device DIR set timezone ZONE | os VERSION
//
// A directory that holds no device is refused (a typo must not look like a
// fresh phone): `create` makes one. When the application runs on the device
// (it holds the device lock, device_lock.h), `sim` hands the command to it
// through the device's inbox and prints its answer, so the running
// application, which keeps the state in memory, makes every write; otherwise
// `sim` works on the device itself, holding the lock, and what the user does
// is kept for the application's next launch. Either way a command answers
// done only for what is stored: a change the disk does not take is refused,
// naming the file and the cause, and what the command changed in the
// device's other files is put back or never written (an advance moves the
// clock on disk only once what fell due is stored), so that the device is as
// it was. A `create` that fails removes what it made. Times print in the
// device's local time. Exit status: 0 done, 1 the device refused (no such
// device or notification, an unreadable payload, a bad setting, a change it
// could not store), 2 bad arguments, with the usage on stderr.
//
// Threads: runSim() on the main thread; it waits for the device's answers.
// runHandedOverSimCommand() on any thread but the main one, which the
// device's work may need.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform::device {

class Device;

inline constexpr int kSimSucceeded = 0;
inline constexpr int kSimFailed = 1;
inline constexpr int kSimUsage = 2;

std::string simUsage();
// `arguments` without the program name.
int runSim(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Runs a command that `sim` handed over (as it posted it) on `device`, the
// running application's device; answers the exit status for `sim`.
int runHandedOverSimCommand(Device& device, const Value& command, std::ostream& out,
                            std::ostream& err);

}  // namespace platform::device
