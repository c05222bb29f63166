// `sim` commands run in this process on the fixture's device, as the running
// application runs those handed to it, so that a test can make the disk
// refuse the device's writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "platform/device/sim_tool.h"
#include "platform/foundation/durable_file.h"
#include "tests/platform/device/device_fixture.h"

namespace platform::device {
namespace {

class SimCommandHere : public testing::DeviceTest {
 protected:
  void TearDown() override { setWriteFailureForTesting(temp_.path("system"), 0); }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run run(const std::string& name, std::vector<std::string> operands) {
    Value encodedOperands = Value::list();
    for (const auto& operand : operands) encodedOperands.append(operand);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runHandedOverSimCommand(
        *device_, Value::dict({{"name", name}, {"operands", encodedOperands}}), out, err);
    return {status, out.str(), err.str()};
  }
};

// The hint on Olson names belongs to a zone the device does not know, not
// to a disk that refused the setting.
TEST_F(SimCommandHere, ATimeZoneHintOnlyForAnUnknownZone) {
  constexpr const char* kHint = "use an Olson name";
  Run unknown = run("set", {"timezone", "Mars/Olympus_Mons"});
  EXPECT_EQ(unknown.status, kSimFailed);
  EXPECT_NE(unknown.err.find(kHint), std::string::npos) << unknown.err;

  setWriteFailureForTesting(temp_.path("system"), ENOSPC);
  Run full = run("set", {"timezone", "Asia/Tokyo"});
  EXPECT_EQ(full.status, kSimFailed);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find(kHint), std::string::npos) << full.err;
  EXPECT_EQ(device_->timeZone(), "UTC");
}

}  // namespace
}  // namespace platform::device
