// `sim`: drives a device directory from outside the application.
//
//   sim --device DIR state                      the device as JSON
//   sim --device DIR advance 2d                 moves the clock (s, m, h, d)
//   sim --device DIR tap ID [ACTION] [--text T] opens a delivered notification,
//                                               or chooses an action / replies
//   sim --device DIR dismiss ID                 clears a delivered notification
//   sim --device DIR permission granted|denied|provisional|error
//   sim --device DIR push FILE                  delivers a push payload (JSON);
//                                               prints the new identifier
//
// A directory that holds no device yet becomes a new one. The application
// does not run in `sim`'s process, so what the user does is kept for its next
// launch. Exit status: 0 done, 1 the device refused (no
// such notification, an unreadable payload), 2 bad arguments, with the usage
// on stderr.
//
// Threads: runSim() on the main thread; it waits for the device's answers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace platform::device {

inline constexpr int kSimSucceeded = 0;
inline constexpr int kSimFailed = 1;
inline constexpr int kSimUsage = 2;

std::string simUsage();
// `arguments` without the program name.
int runSim(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace platform::device
