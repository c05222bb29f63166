// The process entry: checks the command line, then hands control to the
// application loop with AppDelegate as the application's delegate, and exits
// with the status it returns.
//
// The command line is the one the simulated device and the loop read
// (application_system.h, application_main.h): `--device DIR` names the device
// to run on, `--run-for 30s` how long to run (else until SIGINT or SIGTERM).
// Anything else, or no device, is refused here with the usage and status 2,
// before anything is opened or made: a slip must not start an application on
// some other directory. A DIR that holds no device is the device's to refuse
// (status 1). `--help` prints the usage and touches nothing.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "app/app_delegate.h"
#include "platform/uikit/application_main.h"

namespace {

constexpr int kBadArguments = 2;

constexpr const char* kUsage =
    "usage: Calmtidebell --device DIR [--run-for LENGTH]\n"
    "\n"
    "Runs Calmtidebell on the simulated device in DIR until Ctrl-C or SIGTERM,\n"
    "or for LENGTH (90s, 5m, 2h). Make a device with: sim --device DIR create\n"
    "\n"
    "  --device DIR      the device directory\n"
    "  --run-for LENGTH  end the application after this long\n"
    "  -h, --help        print this and exit\n";

int refuse(const std::string& why) {
  std::cerr << "Calmtidebell: " << why << "\n\n" << kUsage;
  return kBadArguments;
}

// Whether argv[*i] is `flag`, as `flag VALUE` or `flag=VALUE`; moves *i past
// a separate value, and says in *why when the value is missing.
bool takeFlag(std::string_view flag, int argc, char* argv[], int* i, std::string* why, bool* seen) {
  const std::string_view arg(argv[*i]);
  if (arg == flag) {
    if (*i + 1 >= argc || std::string_view(argv[*i + 1]).empty()) {
      *why = std::string(flag) + " needs a value";
    }
    ++*i;
  } else if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=') {
    if (arg.size() == flag.size() + 1) *why = std::string(flag) + " needs a value";
  } else {
    return false;
  }
  *seen = true;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  bool device = false;
  bool runFor = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return EXIT_SUCCESS;
    }
    std::string why;
    if (takeFlag("--device", argc, argv, &i, &why, &device) ||
        takeFlag("--run-for", argc, argv, &i, &why, &runFor)) {
      if (!why.empty()) return refuse(why);
      continue;
    }
    return refuse("unknown argument " + std::string(arg));
  }
  if (!device) return refuse("--device DIR is required");
  std::exit(platform::UIApplicationMain(argc, argv, nullptr, AppDelegate::kRuntimeClassName));
}
