// ChildProcess: a program the test runs beside itself, as a person would run
// it from a shell, with its standard output and error read back together.
//
// The test waits for what the program prints (a line that says it is where
// the test wants it) rather than for a length of time, then signals it or
// waits for its end. Each wait has a generous limit that only keeps a broken
// program from hanging the test. A child still running when the object goes
// is killed and reaped.
//
// Threads: the test's main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace calm::test {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program's path) with the test's
  // environment plus `environment` ("NAME=value" entries, which win).
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Reads the output until it contains `text`; false when the program ended
  // or the limit passed first.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits for the program's end and answers its wait status (see waitpid);
  // nullopt when it still runs at the limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends a signal; false when the program has ended already.
  bool signal(int number);
  // What it printed so far, both streams in the order they came.
  const std::string& output() const { return output_; }

 private:
  enum class Read { Some, Nothing, Ended };
  // Reads what is there, waiting up to `wait` for the first bytes.
  Read readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// "exited with 3", "killed by signal 9": a wait status for a message.
std::string describeWaitStatus(int status);

// Waits until the process `pid` has ended: it is gone, or only a zombie that
// someone else has yet to reap. False when it still runs at the limit (0:
// look once). For processes that are not the test's children (a child's
// child).
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace calm::test
