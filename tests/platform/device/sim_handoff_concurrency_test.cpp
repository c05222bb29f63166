// `sim` commands from several processes at once, handed to the application
// that runs on the device, here played by threads of the test beside the
// launched application.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/device/sim_tool.h"
#include "tests/platform/device/device_fixture.h"
#include "tests/platform/uikit/lifecycle_recorder.h"

namespace platform::device {
namespace {

using platform::testing::RecordingDelegate;
using testing::DeviceTest;
using testing::kStart;

TEST_F(DeviceTest, CommandsHandedOverAtOnceAreEachDoneOnce) {
  auto centerDelegate = std::make_shared<testing::RecordingCenterDelegate>();
  center()->setDelegate(centerDelegate);
  ASSERT_TRUE(device_->launch(std::make_shared<RecordingDelegate>()));
  schedule("soon", 90);
  constexpr int kThreads = 4;
  std::atomic<int> finished{0};
  std::vector<int> statuses(kThreads, -1);
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::ostringstream out;
      std::ostringstream err;
      const std::vector<std::string> command = i % 2 == 0
                                                   ? std::vector<std::string>{"advance", "1m"}
                                                   : std::vector<std::string>{"state"};
      std::vector<std::string> arguments = {"--device", temp_.root().string()};
      arguments.insert(arguments.end(), command.begin(), command.end());
      statuses[i] = runSim(arguments, out, err);
      outputs[i] = out.str() + err.str();
      ++finished;
    });
  }
  // The application's main loop goes on meanwhile, as it would.
  EXPECT_TRUE(calm::test::runMainUntil([&] { return finished.load() == kThreads; },
                                       std::chrono::seconds(60)));
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(statuses[i], 0) << outputs[i];
  EXPECT_EQ(platform::now(), kStart + 120) << "each advance moved the clock once";
  EXPECT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"soon"}));
}

}  // namespace
}  // namespace platform::device
