// The application's command line, run as a person runs it: help and every
// refusal leave the working directory as it was, and a device is only ever
// one that exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "tests/support/temp_device.h"

namespace {

namespace fs = std::filesystem;

struct AppRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(cwd_); }

  // Runs the app in cwd_. Unless the arguments bound the run themselves, a
  // run length goes first, so that an app that went ahead instead of
  // refusing ends by itself and fails the test rather than hanging it.
  AppRun runApp(std::vector<std::string> arguments, bool bounded = false) {
    // The bounding pair is inserted before the program path is put in front, so argv reads:
    // program, --run-for, 5s, then the test's own arguments. The caller's arguments come last,
    // which lets a case such as a trailing --run-for still be seen as missing its value.
    if (!bounded) arguments.insert(arguments.begin(), {"--run-for", "5s"});
    arguments.insert(arguments.begin(), CALM_APP_PATH);
    // The pointers point into the strings of the local vector `arguments`, which stays alive in
    // the child until execv has copied them.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The output paths are built before fork, so the child only has to open, chdir, dup2 and exec.
    const std::string out = temp_.path("out").string();
    const std::string err = temp_.path("err").string();
    const pid_t child = fork();
    if (child == 0) {
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Any failure in the child before exec ends it with 127, so the test sees an unexpected
      // status instead of running the app in the wrong directory.
      if (outFd < 0 || errFd < 0 || ::chdir(cwd_.c_str()) != 0) _exit(127);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      ::execv(CALM_APP_PATH, argv.data());
      // This is reached only if execv failed. _exit skips the exit work inherited from the test
      // process, such as gtest's.
      _exit(127);
    }
    AppRun run;
    int raw = 0;
    // The status is set only on a normal exit. A child killed by a signal, or a failed fork or
    // wait, leaves -1, which matches none of the statuses 0, 1 or 2 that the tests expect.
    if (child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw)) {
      run.status = WEXITSTATUS(raw);
    }
    // The files are read only after waitpid has returned, so everything the child wrote is already
    // in them.
    run.out = contentsOf(out);
    run.err = contentsOf(err);
    return run;
  }

  std::vector<std::string> cwdEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(cwd_)) {
      names.push_back(fs::relative(entry.path(), cwd_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // temp_ must be declared before cwd_, because cwd_'s initializer calls temp_.path().
  calm::test::TempDevice temp_;
  const fs::path cwd_ = temp_.path("cwd");
};

TEST_F(CommandLine, HelpPrintsTheUsageAndTouchesNothing) {
  for (const char* flag : {"--help", "-h"}) {
    const AppRun run = runApp({flag});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_TRUE(run.out.starts_with("usage: Calmtidebell --device DIR")) << run.out;
    EXPECT_NE(run.out.find("sim --device DIR create"), std::string::npos) << run.out;
    // Help must create nothing in the working directory, not even a device directory.
    EXPECT_EQ(cwdEntries(), std::vector<std::string>{}) << flag;
  }
}

TEST_F(CommandLine, ArgumentsItDoesNotKnowAreRefusedWithTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    std::string why;
  } cases[] = {
      {{}, "--device DIR is required"},
      {{"--devcie", "phone"}, "unknown argument --devcie"},
      {{"--device"}, "--device needs a value"},
      {{"--device="}, "--device needs a value"},
      {{"--device", "phone", "extra"}, "unknown argument extra"},
      {{"--device", "phone", "--run-for"}, "--run-for needs a value"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    const AppRun run = runApp(c.arguments);
    // Usage errors end with status 2. A well-formed command that names no device ends with 1 (see
    // the test below).
    EXPECT_EQ(run.status, 2) << shown;
    // The reason must be the first line of stderr, prefixed with the program name. The usage text
    // may follow anywhere after it.
    EXPECT_TRUE(run.err.starts_with("Calmtidebell: " + c.why + "\n")) << shown << ": " << run.err;
    EXPECT_NE(run.err.find("usage: Calmtidebell"), std::string::npos) << shown;
    EXPECT_EQ(cwdEntries(), std::vector<std::string>{}) << shown;
  }
}

TEST_F(CommandLine, ADirectoryWithoutADeviceIsRefusedAsSimRefusesIt) {
  // The three refused directories are one that does not exist, one that is empty, and one holding
  // only an unrelated file.
  fs::create_directories(cwd_ / "empty");
  fs::create_directories(cwd_ / "notes");
  std::ofstream(cwd_ / "notes" / "todo.txt") << "call the dentist\n";
  const std::vector<std::string> before = cwdEntries();
  for (const char* directory : {"missing", "empty", "notes"}) {
    const AppRun run = runApp({"--device", directory});
    EXPECT_EQ(run.status, 1) << directory;
    const std::string why = std::string("no device at ") + directory +
                            "; make one with: sim --device " + directory + " create";
    EXPECT_NE(run.err.find(why), std::string::npos) << directory << ": " << run.err;
    EXPECT_EQ(cwdEntries(), before) << directory << " was changed";
  }
}

TEST_F(CommandLine, TheSystemsOwnArgumentsStillWork) {
  // A device is made at phone first, so both runs get past the device check.
  ASSERT_TRUE(platform::device::Device::open(cwd_ / "phone"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--device", "phone", "--run-for", "0s"},
        std::vector<std::string>{"--device=phone", "--run-for=0s"}}) {
    // bounded is set because each case already passes --run-for 0s, one with separate values and
    // one in the = form.
    const AppRun run = runApp(arguments, /*bounded=*/true);
    EXPECT_EQ(run.status, 0) << arguments.front() << ": " << run.err;
  }
  // Nothing besides the device: no ./device beside it.
  for (const std::string& entry : cwdEntries()) EXPECT_TRUE(entry.starts_with("phone")) << entry;
}

}  // namespace
