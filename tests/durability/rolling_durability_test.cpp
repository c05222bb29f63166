// Creates and cancels of rolling triggers survive a SIGKILL at any moment.
//
// A child process (rolling_durability_child) works on a temporary device and
// announces each operation and its acknowledgement; the test kills it at a
// random moment, then, as the next launch would, reads what the device kept:
// the defaults file, the rolling records and the centre's state must parse,
// and every create or cancel acknowledged before the kill must still be in
// effect. The one operation under way at the kill may have happened or not.
// The next child goes on on the same device.
//
// CALM_DURABILITY_KILLS (default 30) sets the number of kills,
// CALM_DURABILITY_SEED the random seed (printed, to replay a run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notifications/core/record_store.h"
#include "notifications/core/rolling_model.h"
#include "notifications/core/rolling_requests.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/tagged_json.h"
#include "platform/foundation/user_defaults.h"
#include "platform/usernotifications/user_notification_center.h"
#include "tests/support/temp_device.h"

extern char** environ;

namespace calm::test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr double kStart = 1767225600.0;  // as the child's clock

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// One child: its pid and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawnChild(const fs::path& device, std::uint64_t seed, std::int64_t firstVersion) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string deviceArg = device.string();
  const std::string seedArg = std::to_string(seed);
  const std::string versionArg = std::to_string(firstVersion);
  char* argv[] = {const_cast<char*>(DURABILITY_CHILD), const_cast<char*>(deviceArg.c_str()),
                  const_cast<char*>(seedArg.c_str()), const_cast<char*>(versionArg.c_str()),
                  nullptr};
  Child child;
  if (posix_spawn(&child.pid, DURABILITY_CHILD, &actions, nullptr, argv, environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  child.out = pipeFds[0];
  return child;
}

// Reads whole lines from a child's output.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; nullopt at the end of the output or when none comes in time.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// What the acknowledged work says: public id -> version of its record, none
// when cancelled (or never created).
struct Model {
  struct Operation {
    std::string id;
    std::optional<std::int64_t> version;  // none: a cancel
  };
  std::map<std::string, std::optional<std::int64_t>> acknowledged;
  std::optional<Operation> underWay;
  // Ids whose state an operation cut off by a kill left open, until the next
  // acknowledged operation on them: the versions their record may have.
  std::map<std::string, std::vector<std::optional<std::int64_t>>> open;
  int acknowledgements = 0;
  std::vector<std::string> errors;

  void take(const std::string& line) {
    std::istringstream words(line);
    std::string word, id;
    words >> word;
    if (word == "create" || word == "cancel") {
      words >> id;
      std::optional<std::int64_t> version;
      if (word == "create") {
        std::int64_t v = 0;
        words >> v;
        version = v;
      }
      underWay = Operation{id, version};
    } else if (word == "ok" && underWay) {
      acknowledged[underWay->id] = underWay->version;
      open.erase(underWay->id);
      underWay.reset();
      ++acknowledgements;
    } else if (word == "error") {
      errors.push_back(line);
      underWay.reset();
    }
  }

  // The kill cut the operation under way off.
  void killed() {
    if (!underWay) return;
    auto& versions = open[underWay->id];
    if (versions.empty()) versions.push_back(acknowledged[underWay->id]);
    versions.push_back(underWay->version);
    underWay.reset();
  }
};

std::optional<std::int64_t> recordVersion(const Value& record) {
  if (!record) return std::nullopt;
  const std::string& title = record["notification"]["title"].string();
  return title.size() > 1 ? std::optional<std::int64_t>(std::stoll(title.substr(1)))
                          : std::optional<std::int64_t>(-1);
}

std::size_t temporaryFiles(const fs::path& directory) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

// What a launch after the kill finds; records failures against `model`.
// Answers whether the kill cut a write off (it left a temporary file).
bool expectDeviceKeptTheAcknowledgedWork(const TempDevice& device, const Model& model) {
  const fs::path defaultsFile = device.path("Library/Preferences/app.calmtidebell.plist.json");
  const fs::path stateFile = platform::UNUserNotificationCenter::stateFile(device.root());
  auto& files = platform::FileManager::defaultManager();

  // Both files parse as they lie, before anything else opens them.
  for (const fs::path& file : {defaultsFile, stateFile}) {
    if (!files.fileExists(file)) continue;
    platform::ErrorPtr error;
    const Value json = platform::json::read(*files.contentsAtPath(file), &error);
    EXPECT_TRUE(json.isDictionary()) << file << ": " << (error ? error->description() : "");
    EXPECT_TRUE(platform::tagged_json::decode(json)) << file;
  }
  // At most the one write cut off by the kill left a temporary file.
  const std::size_t leftBehind =
      temporaryFiles(defaultsFile.parent_path()) + temporaryFiles(stateFile.parent_path());
  EXPECT_LE(leftBehind, 1u);

  platform::LogCapture log;
  platform::UserDefaults::resetStandardForTesting();
  platform::UNUserNotificationCenter::resetCurrentForTesting();
  const Value stored = platform::UserDefaults::standard()->objectForKey(
      ChimelyCoreUtil::kRollingTimestampTriggersKey);
  if (stored) {
    EXPECT_TRUE(stored.isData());
    EXPECT_TRUE(platform::json::read(stored.bytes()).isDictionary()) << "the records parse";
  }
  const Value records = ChimelyCoreUtil::getRollingTimestampTriggers();
  const auto center = platform::UNUserNotificationCenter::currentNotificationCenter();
  std::map<std::string, int> occurrences;
  for (const auto& request : ChimelyCore::pendingNotificationRequests(center)) {
    const Value id =
        ChimelyCoreUtil::rollingPublicIdFromInternalNotificationId(Value(request->identifier()));
    if (id) ++occurrences[id.string()];
  }
  EXPECT_EQ(log.countContaining("is corrupt"), 0u) << "a file was set aside";
  EXPECT_EQ(log.countContaining("cannot be read"), 0u) << "a file could not be read";
  EXPECT_EQ(temporaryFiles(defaultsFile.parent_path()), 0u) << "opening clears what was left";

  for (const auto& [id, version] : model.acknowledged) {
    const std::optional<std::int64_t> found = recordVersion(records[id]);
    if (auto open = model.open.find(id); open != model.open.end()) {
      EXPECT_NE(std::find(open->second.begin(), open->second.end(), found), open->second.end())
          << id << ": the record has neither the acknowledged state nor the interrupted one";
      continue;
    }
    EXPECT_EQ(found, version) << id << ": an acknowledged " << (version ? "create" : "cancel")
                              << " was lost";
    if (version) {
      EXPECT_GE(occurrences[id], 1) << id << ": acknowledged, with nothing pending";
    } else {
      EXPECT_EQ(occurrences[id], 0) << id << ": cancelled, yet pending";
    }
  }
  platform::UNUserNotificationCenter::resetCurrentForTesting();
  platform::UserDefaults::resetStandardForTesting();
  return leftBehind > 0;
}

TEST(RollingDurability, AcknowledgedCreatesAndCancelsSurviveSigkillAtAnyMoment) {
  const std::uint64_t kills = envNumber("CALM_DURABILITY_KILLS", 30);
  const std::uint64_t seed = envNumber("CALM_DURABILITY_SEED", std::random_device()());
  std::cout << "durability: " << kills << " kills, CALM_DURABILITY_SEED=" << seed << std::endl;
  std::mt19937_64 random(seed);

  TempDevice device;
  platform::environment::setTimeZone("UTC");
  platform::environment::setClock(std::make_shared<platform::ManualClock>(kStart));
  Model model;
  int cutOffWrites = 0;
  for (std::uint64_t kill = 0; kill < kills && !HasFatalFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Child child = spawnChild(device.root(), seed + kill, static_cast<std::int64_t>(kill) * 1000000);
    ASSERT_GT(child.pid, 0) << "cannot start " << DURABILITY_CHILD;
    LineReader lines(child.out);
    // The kill lands after a random number of lines and a random pause, so it
    // falls anywhere in an operation: while planning, adding, writing.
    const int linesBeforeKill = static_cast<int>(random() % 12);
    bool running = true;
    for (int i = 0; i < linesBeforeKill && running; ++i) {
      const auto line = lines.next(std::chrono::seconds(60));
      if (!line)
        running = false;
      else
        model.take(*line);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // Lines written before the kill still count.
    while (const auto line = lines.next(std::chrono::milliseconds(0))) model.take(*line);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself, status " << status;
    model.killed();
    EXPECT_EQ(model.errors, std::vector<std::string>{});
    if (expectDeviceKeptTheAcknowledgedWork(device, model)) ++cutOffWrites;
  }
  std::cout << "durability: " << kills << " kills (" << cutOffWrites
            << " in the middle of a write), " << model.acknowledgements
            << " acknowledged operations" << std::endl;
  EXPECT_GT(model.acknowledgements, 0);
  platform::environment::setClock(nullptr);
}

}  // namespace
}  // namespace calm::test
