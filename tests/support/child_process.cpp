/*
 * Runs a program under posix_spawn with stdout and stderr both on the write end of one pipe, and
 * collects the read end into output_. readSome is the only reader; waitForOutput and waitForExit
 * call it in short slices so that neither outlasts its deadline. reaped_ marks that waitpid has
 * collected the child, after which signal() and the destructor leave the pid alone.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace calm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Entries of environ whose name matches one in extra are dropped, and extra is appended: with
// PATH=/a set and extra {PATH=/b}, only PATH=/b is passed.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers borrow the strings' own buffers, so strings must outlive the spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment) {
  int fds[2];
  // On failure pid_ and out_ stay -1, so every wait answers at once.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<std::string> env = mergedEnvironment(environment);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  if (::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, argvPointers.data(),
                    envPointers.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the parent's write end closed, reads see end of file once the child and whatever
  // inherited the pipe have exited.
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (started() && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

ChildProcess::Read ChildProcess::readSome(std::chrono::milliseconds wait) {
  if (out_ < 0) return Read::Ended;
  pollfd ready{out_, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  if (polled == 0 || (polled < 0 && errno == EINTR)) return Read::Nothing;
  if (polled < 0) return Read::Ended;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) return Read::Ended;
  output_.append(buffer, static_cast<std::size_t>(n));
  return Read::Some;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Text printed before the call matches at once, even with a zero limit.
  while (output_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (readSome(std::min(left, std::chrono::milliseconds(100))) == Read::Ended) {
      // The output has ended; a program may still print through another
      // process that holds the pipe, but this one is done.
      return false;
    }
  }
  return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  if (!started()) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) {
      reaped_ = true;
      // Drains what the child wrote before it ended.
      while (readSome(std::chrono::milliseconds(0)) == Read::Some) {
      }
      return status;
    }
    if (waited < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    // Draining the output keeps a chatty program from blocking on the pipe.
    if (readSome(std::chrono::milliseconds(20)) == Read::Ended) {
      // A pipe at end of file makes poll return at once, so this sleep keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Once reaped, the pid may name another process.
bool ChildProcess::signal(int number) { return started() && !reaped_ && ::kill(pid_, number) == 0; }

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
  auto ended = [pid] {
    // ESRCH means gone; any other kill failure, such as lacking permission, counts as still
    // running.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    return state == 'Z' || state == 'X';
  };
  const auto deadline = Clock::now() + limit;
  while (!ended()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace calm::test
